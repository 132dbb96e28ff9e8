// The exception classes. Everything is defined here, out of line, so that the
// constructors, destructors, copy assignments and virtual tables live in the library.
#include "orvane/exceptions.h"

namespace {

enum : unsigned int
{
    kDataBaseException = 0,
    kOperationException = 1,
    kQrnException = 2,
};

}  // namespace

// ---- CKvException ----------------------------------------------------------------

CKvException::CKvException(unsigned int nType) : m_nType(nType) {}

CKvException::CKvException(const CKvException& other) : m_nType(other.m_nType) {}

CKvException& CKvException::operator=(const CKvException& other)
{
    m_nType = other.m_nType;
    return *this;
}

CKvException::~CKvException() = default;

// ---- CKvDataBaseException --------------------------------------------------------

CKvDataBaseException::CKvDataBaseException() : CKvException(kDataBaseException) {}

CKvDataBaseException::CKvDataBaseException(const CKvDataBaseException& other) : CKvException(other)
{}

CKvDataBaseException& CKvDataBaseException::operator=(const CKvDataBaseException& other)
{
    CKvException::operator=(other);
    return *this;
}

CKvDataBaseException::~CKvDataBaseException() = default;

int CKvDataBaseException::GetErrorMessage(wchar_t*, unsigned int, unsigned int*)
{
    return 1;
}

int CKvDataBaseException::GetErrorMessage(OrvaneFx::CStringW&, unsigned int*)
{
    return 1;
}

// ---- CKvOperationException -------------------------------------------------------

CKvOperationException::CKvOperationException() : CKvException(kOperationException) {}

CKvOperationException::CKvOperationException(const CKvOperationException& other)
    : CKvException(other)
{}

CKvOperationException& CKvOperationException::operator=(const CKvOperationException& other)
{
    CKvException::operator=(other);
    return *this;
}

CKvOperationException::~CKvOperationException() = default;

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

CKvQrnException::CKvQrnException(QrnExceptionCode code)
    : CKvException(kQrnException), m_exceptionCode(code)
{}

CKvQrnException::CKvQrnException(const CKvQrnException& other)
    : CKvException(other), m_exceptionCode(other.m_exceptionCode)
{}

CKvQrnException& CKvQrnException::operator=(const CKvQrnException& other)
{
    CKvException::operator=(other);
    m_exceptionCode = other.m_exceptionCode;
    return *this;
}

CKvQrnException::~CKvQrnException() = default;

int CKvQrnException::GetErrorMessage(wchar_t*, unsigned int, unsigned int*)
{
    return 1;
}

int CKvQrnException::GetErrorMessage(OrvaneFx::CStringW&, unsigned int*)
{
    return 1;
}

void CKvQrnException::SetExceptionCode(QrnExceptionCode code)
{
    m_exceptionCode = code;
}

CKvQrnException::QrnExceptionCode CKvQrnException::_exception_code() const
{
    return m_exceptionCode;
}
#endif
