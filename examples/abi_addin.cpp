// An add-in module of a host: it throws the library's exception classes, built from the
// public headers and linked against the import library. Built twice, with clang (as the
// library) and with g++, so that abi_client, itself built with either compiler, catches
// what the other compiler threw: the classes' typeinfo, virtual tables and constructors
// are those Orvane.dll exports.
#include <orvane/exceptions.h>

extern "C" __declspec(dllexport) void OrvaneAddinThrow(int kind)
{
    switch (kind)
    {
    case 0:
        throw CKvDataBaseException();
    case 1:
        throw CKvOperationException();
#if !defined(ORVANE_EARLIER_RELEASE)
    case 2:
        throw CKvQrnException(static_cast<CKvQrnException::QrnExceptionCode>(42));
#endif
    default:
        break;
    }
}
