// Exception classes for the library's clients to throw and catch by type.
//
// CKvException is the abstract base; m_nType tells the three kinds apart without a
// type test. The classes are small value objects: copy them freely. None of them
// produces a message: every GetErrorMessage returns 1 and writes nothing.
#ifndef ORVANE_EXCEPTIONS_H
#define ORVANE_EXCEPTIONS_H

#include "orvane/config.h"
#include "orvane/fxstring.h"

class ORVANE_API CKvException
{
public:
    explicit CKvException(unsigned int nType);
    CKvException(const CKvException& other);
    CKvException& operator=(const CKvException& other);
    virtual ~CKvException();

    virtual int GetErrorMessage(wchar_t* lpszError, unsigned int nMaxError,
                                unsigned int* pnHelpContext) = 0;
    virtual int GetErrorMessage(OrvaneFx::CStringW& strError, unsigned int* pnHelpContext) = 0;

    // Kind code: 0 data base, 1 operation, 2 Qrn.
    unsigned int m_nType;
};

class ORVANE_API CKvDataBaseException : public CKvException
{
public:
    CKvDataBaseException();
    CKvDataBaseException(const CKvDataBaseException& other);
    CKvDataBaseException& operator=(const CKvDataBaseException& other);
    ~CKvDataBaseException() override;

    int GetErrorMessage(wchar_t* lpszError, unsigned int nMaxError,
                        unsigned int* pnHelpContext) override;
    int GetErrorMessage(OrvaneFx::CStringW& strError, unsigned int* pnHelpContext) override;
};

class ORVANE_API CKvOperationException : public CKvException
{
public:
    CKvOperationException();
    CKvOperationException(const CKvOperationException& other);
    CKvOperationException& operator=(const CKvOperationException& other);
    ~CKvOperationException() override;

    int GetErrorMessage(wchar_t* lpszError, unsigned int nMaxError,
                        unsigned int* pnHelpContext) override;
    int GetErrorMessage(OrvaneFx::CStringW& strError, unsigned int* pnHelpContext) override;
};

#if !defined(ORVANE_EARLIER_RELEASE)
// (Not in the earlier release.)
class ORVANE_API CKvQrnException : public CKvException
{
public:
    // Detail code. Stored and returned unchanged; any int value may be given.
    enum QrnExceptionCode : int
    {
        QRN_EXCEPTION_NONE = -1,  // no code given
    };

    CKvQrnException();
    explicit CKvQrnException(QrnExceptionCode code);
    CKvQrnException(const CKvQrnException& other);
    CKvQrnException& operator=(const CKvQrnException& other);
    ~CKvQrnException() override;

    int GetErrorMessage(wchar_t* lpszError, unsigned int nMaxError,
                        unsigned int* pnHelpContext) override;
    int GetErrorMessage(OrvaneFx::CStringW& strError, unsigned int* pnHelpContext) override;

    void SetExceptionCode(QrnExceptionCode code);
    QrnExceptionCode _exception_code() const;

protected:
    QrnExceptionCode m_exceptionCode;
};
#endif

#endif
