// The host application's sibling library Ivorak, bound at load time by the earlier
// release of Orvane (its import library is made from ivorak.def).
#ifndef ORVANE_GLOBALDATA_IVORAK_H
#define ORVANE_GLOBALDATA_IVORAK_H

extern "C" {

// Writes the host's standard work path, a null-terminated directory path, into buffer
// (count wide characters) and returns non-zero; returns 0 when there is none, and the
// buffer is then not used.
__declspec(dllimport) int GetStdWorkPath(wchar_t* buffer, unsigned short count);
}

#endif
