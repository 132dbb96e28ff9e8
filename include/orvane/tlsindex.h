// CKvTlsIndex: a process-wide record of thread-local storage slot indices, keyed by
// TLSINDEX. It only records numbers; allocating and freeing the slots is the
// callers' business. All operations are static and may be called from any thread.
#ifndef ORVANE_TLSINDEX_H
#define ORVANE_TLSINDEX_H

#include "orvane/config.h"

class ORVANE_API CKvTlsIndex
{
public:
    // Registry keys. Any int value of the enumeration is accepted; keys are ordered
    // as signed 32-bit integers.
    enum TLSINDEX : int
    {
        TLSINDEX_DOCUMENT = 0,   // the document a thread works on
        TLSINDEX_VIEW = 1,       // the view a thread draws into
        TLSINDEX_COMMAND = 2,    // the command a thread runs
        TLSINDEX_UNDO = 3,       // the undo recorder of a thread
        TLSINDEX_SELECTION = 4,  // the selection set of a thread
        TLSINDEX_USER = 0x100,   // first key left to the host's own modules
    };

    CKvTlsIndex& operator=(const CKvTlsIndex& other);

    // Records dwIndex under key unless the key is already present, in which case the
    // index recorded first stays in force. Returns 1; 0 only when there is no memory for
    // a new entry (nothing is recorded then).
    static int SetTlsIndex(TLSINDEX key, DWORD dwIndex);

    // 1 and the recorded index in *pdwIndex; 0 and 0xFFFFFFFF when key is absent.
    static int GetTlsIndex(TLSINDEX key, DWORD* pdwIndex);

    // Drops the key if it is present. The slot itself is not freed.
    static void RemoveTlsIndex(TLSINDEX key);
};

#endif
