// The exception classes. Everything is defined here, out of line, so that the
// constructors, destructors, copy assignments and virtual tables live in the library.
#include "orvane/exceptions.h"

namespace {

// Each constructor below hands its own number to the CKvException base, which keeps it in m_nType.
// The numbers tell the classes apart, so they must stay distinct.
enum : unsigned int
{
    kDataBaseException = 0,
    kOperationException = 1,
    kQrnException = 2,
};

}  // namespace

// ---- CKvException ----------------------------------------------------------------

CKvException::CKvException(unsigned int nType) : m_nType(nType) {}

// The copy takes over m_nType as well, so it reports the same kind as its source.
CKvException::CKvException(const CKvException&) = default;

CKvException& CKvException::operator=(const CKvException&) = default;

CKvException::~CKvException() = default;

// ---- CKvDataBaseException --------------------------------------------------------

CKvDataBaseException::CKvDataBaseException() : CKvException(kDataBaseException) {}

CKvDataBaseException::CKvDataBaseException(const CKvDataBaseException&) = default;

CKvDataBaseException& CKvDataBaseException::operator=(const CKvDataBaseException&) = default;

CKvDataBaseException::~CKvDataBaseException() = default;

// Returns 1 without writing anything: the parameters are unnamed, so the caller's buffer and the
// unsigned int keep whatever they held before. A caller must not read a message from them on the
// strength of the result.
int CKvDataBaseException::GetErrorMessage(wchar_t*, unsigned int, unsigned int*)
{
    return 1;
}

// Same contract as the buffer overload: the string is neither filled nor emptied.
int CKvDataBaseException::GetErrorMessage(OrvaneFx::CStringW&, unsigned int*)
{
    return 1;
}

// ---- CKvOperationException -------------------------------------------------------

CKvOperationException::CKvOperationException() : CKvException(kOperationException) {}

CKvOperationException::CKvOperationException(const CKvOperationException&) = default;

CKvOperationException& CKvOperationException::operator=(const CKvOperationException&) = default;

CKvOperationException::~CKvOperationException() = default;

// Also a constant result; no text is produced for an operation error either.
int CKvOperationException::GetErrorMessage(wchar_t*, unsigned int, unsigned int*)
{
    return 1;
}

int CKvOperationException::GetErrorMessage(OrvaneFx::CStringW&, unsigned int*)
{
    return 1;
}

#if !defined(ORVANE_EARLIER_RELEASE)
// ---- CKvQrnException -------------------------------------------------------------

CKvQrnException::CKvQrnException()
    : CKvException(kQrnException), m_exceptionCode(QRN_EXCEPTION_NONE)
{}

// The code is stored as given, with no range check. It is separate from the type number, which is
// kQrnException whatever the code.
CKvQrnException::CKvQrnException(QrnExceptionCode code)
    : CKvException(kQrnException), m_exceptionCode(code)
{}

CKvQrnException::CKvQrnException(const CKvQrnException&) = default;

CKvQrnException& CKvQrnException::operator=(const CKvQrnException&) = default;

CKvQrnException::~CKvQrnException() = default;

// The stored exception code has no influence on this result; it can be read only through
// _exception_code().
int CKvQrnException::GetErrorMessage(wchar_t*, unsigned int, unsigned int*)
{
    return 1;
}

int CKvQrnException::GetErrorMessage(OrvaneFx::CStringW&, unsigned int*)
{
    return 1;
}

// Replaces the code in place; m_nType is not affected.
void CKvQrnException::SetExceptionCode(QrnExceptionCode code)
{
    m_exceptionCode = code;
}

// Gives the code from the constructor or from the latest SetExceptionCode(), QRN_EXCEPTION_NONE
// after default construction.
CKvQrnException::QrnExceptionCode CKvQrnException::_exception_code() const
{
    return m_exceptionCode;
}
#endif
