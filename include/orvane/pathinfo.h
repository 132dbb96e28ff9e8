// CKvPathInfo: takes 8-bit paths apart, replaces extensions, converts between
// absolute and relative paths, and resolves wide-character paths against a base
// directory.
//
// The textual operations never touch the file system. Each returns text owned by
// the object, valid until the next non-static operation on the same object or its
// destruction; copy it to keep it longer. A null argument counts as the empty path.
//
// The object layout (a separator character followed by std::string) is part of the
// exported interface: clients are built against the same C++ standard library.
#ifndef ORVANE_PATHINFO_H
#define ORVANE_PATHINFO_H

#include "orvane/config.h"

#include <string>
#include <vector>

class ORVANE_API CKvPathInfo
{
public:
    CKvPathInfo();
    CKvPathInfo(const CKvPathInfo& other);
    ~CKvPathInfo();

    // Drive letter without the colon: the character before the first colon.
    const char* getDrive(const char* path);
    // Everything up to and including the last separator.
    const char* getDirectory(const char* path);
    // The text between the last two separators of the directory part.
    const char* getFolder(const char* path);
    // Everything after the last separator.
    const char* getName(const char* path);
    // The name without its last extension.
    const char* getTitle(const char* path);
    // The last extension of the name, without the dot.
    const char* getExtention(const char* path);
    // The path with its last extension replaced (leading dots of extension dropped);
    // empty when the path has no title.
    const char* getPathAs(const char* path, const char* extension);

    // A relative path made absolute against the directory of basePath. A path
    // containing a colon is returned unchanged.
    const char* getAbsPath(const char* path, const char* basePath);
    // An absolute path made relative to the directory of basePath. A path without a
    // colon, or one sharing no leading component with the base, is returned unchanged.
    const char* getRelPath(const char* path, const char* basePath);

#if defined(_WIN32)
    // Resolves path against the drive and directory of basePath through the
    // platform (the process's current directory is switched for the duration of the
    // call and set back). 1 when buffer (bufferSize wide characters, terminator
    // included) received the full path; 0 for a null argument, an unresolvable path
    // or a result that does not fit, with buffer untouched.
    static int GetFullPath(const wchar_t* basePath, const wchar_t* path, wchar_t* buffer,
                           unsigned int bufferSize);
#endif

private:
    friend class CKvPathInfoTestAccess;

    // Appends the non-empty separator-delimited components of path to parts and
    // returns the number of elements parts then holds.
    int doSplitPath(const std::string& path, std::vector<std::string>& parts);

    char m_cSeparator;
    std::string m_strResult;
};

#endif
