// The exception classes: catching every kind through the base, virtual destruction,
// copying, the Qrn detail code, and GetErrorMessage leaving everything untouched.
#include "orvane/exceptions.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <type_traits>

// These four checks run at compile time, so a change to the class layout or enum stops the build
// before a test runs.
static_assert(std::is_abstract<CKvException>::value, "the base is abstract");
static_assert(std::has_virtual_destructor<CKvException>::value, "deletable through the base");
// The tests cast integers up to INT_MIN and INT_MAX to this type, so it has to span the full range
// of int.
static_assert(
    std::is_same<std::underlying_type<CKvQrnException::QrnExceptionCode>::type, int>::value,
    "the detail code is a 32-bit signed integer");
// The language does not fix the width of int, so the size is checked separately.
static_assert(sizeof(CKvQrnException::QrnExceptionCode) == 4, "the detail code is 32 bits wide");

namespace {

using Code = CKvQrnException::QrnExceptionCode;

// A value none of the kind or detail codes here uses, so a write to the help value would be
// visible.
constexpr unsigned int kHelpSentinel = 0xDEADBEEF;
const wchar_t kBufferSentinel = static_cast<wchar_t>(0xBEEF);

// Calls both GetErrorMessage overloads through the base and checks that they return
// 1 and leave the buffer, the string and the out values exactly as they were.
void ExpectMessageCallsWriteNothing(CKvException& e)
{
    wchar_t buffer[16];
    for (wchar_t& c : buffer) c = kBufferSentinel;
    unsigned int help = kHelpSentinel;
    EXPECT_EQ(e.GetErrorMessage(buffer, 16, &help), 1);
    for (const wchar_t c : buffer) EXPECT_EQ(c, kBufferSentinel);
    EXPECT_EQ(help, kHelpSentinel);

    // Null pointers must be accepted, and in the next call a size of 100 must not lead to a write
    // through the null buffer.
    EXPECT_EQ(e.GetErrorMessage(nullptr, 0, nullptr), 1);
    EXPECT_EQ(e.GetErrorMessage(nullptr, 100, &help), 1);
    EXPECT_EQ(e.GetErrorMessage(buffer, 16, nullptr), 1);
    EXPECT_EQ(buffer[0], kBufferSentinel);
    EXPECT_EQ(help, kHelpSentinel);

    // Starts with text so that clearing it would be noticed; the empty string below does the
    // reverse and would reveal added text.
    OrvaneFx::CStringW text(L"unchanged");
    EXPECT_EQ(e.GetErrorMessage(text, &help), 1);
    EXPECT_EQ(text, L"unchanged");
    EXPECT_EQ(help, kHelpSentinel);
    OrvaneFx::CStringW empty;
    EXPECT_EQ(e.GetErrorMessage(empty, nullptr), 1);
    EXPECT_TRUE(empty.IsEmpty());
}

TEST(Exceptions, EveryKindIsCaughtThroughTheBase)
{
    struct Row
    {
        const char* name;
        // A throw expression uses the static type of its operand, so each row needs its own
        // function to throw its concrete class.
        std::function<void()> raise;
        unsigned int kind;
    };
    // The base kind code tells the classes apart: 0, 1 and 2. A detail code such as 17 does not
    // alter it.
    const Row rows[] = {
        {"data base", [] { throw CKvDataBaseException(); }, 0},
        {"operation", [] { throw CKvOperationException(); }, 1},
        {"Qrn", [] { throw CKvQrnException(); }, 2},
        {"Qrn with a code", [] { throw CKvQrnException(static_cast<Code>(17)); }, 2},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // If nothing were thrown, neither handler would run and the row would pass silently
        // without this flag.
        bool caught = false;
        try
        {
            row.raise();
        }
        catch (CKvException& e)
        {
            caught = true;
            EXPECT_EQ(e.m_nType, row.kind);
            ExpectMessageCallsWriteNothing(e);
        }
        catch (...)
        {
            ADD_FAILURE() << "not caught as CKvException";
        }
        EXPECT_TRUE(caught);
    }
}

TEST(Exceptions, ConcreteKindsAreCaughtByTheirOwnType)
{
    EXPECT_THROW(throw CKvDataBaseException(), CKvDataBaseException);
    EXPECT_THROW(throw CKvOperationException(), CKvOperationException);
    EXPECT_THROW(throw CKvQrnException(), CKvQrnException);
    try
    {
        throw CKvOperationException();
    }
    catch (CKvDataBaseException&)
    {
        ADD_FAILURE() << "an operation exception is not a data base exception";
    }
    catch (CKvOperationException& e)
    {
        EXPECT_EQ(e.m_nType, 1u);
    }
}

// Counts its destruction, to see that deleting through the base reaches it.
class CountingQrnException : public CKvQrnException
{
public:
    // The counter is borrowed and must outlive the object, since the destructor writes to it.
    explicit CountingQrnException(int* destroyed) : m_destroyed(destroyed) {}
    ~CountingQrnException() override { ++*m_destroyed; }

private:
    int* m_destroyed;
};

TEST(Exceptions, DeletingThroughTheBaseDestroysTheWholeObject)
{
    int destroyed = 0;
    CKvException* e = new CountingQrnException(&destroyed);
    // The pointer's static type is the base. Only a virtual destructor reaches the derived one and
    // raises the count to 1.
    delete e;
    EXPECT_EQ(destroyed, 1);

    // Ordered by kind code, so the loop can compare each code with its index. The smart pointers
    // also delete every kind through the base when the test ends.
    std::unique_ptr<CKvException> kinds[] = {
        std::unique_ptr<CKvException>(new CKvDataBaseException),
        std::unique_ptr<CKvException>(new CKvOperationException),
        std::unique_ptr<CKvException>(new CKvQrnException(static_cast<Code>(3))),
    };
    for (unsigned int i = 0; i < 3; ++i) EXPECT_EQ(kinds[i]->m_nType, i);
}

TEST(Exceptions, CopiesCarryKindAndCode)
{
    CKvDataBaseException db;
    // 40 and, below, 41 differ from the codes the constructors set, so a copy that merely
    // constructed afresh would be caught.
    db.m_nType = 40;  // copies take the kind code from the source, whatever it is
    CKvDataBaseException dbCopy(db);
    EXPECT_EQ(dbCopy.m_nType, 40u);
    CKvDataBaseException dbAssigned;
    // Comparing addresses shows that assignment returns the left-hand object itself and not a
    // temporary.
    EXPECT_EQ(&(dbAssigned = db), &dbAssigned);
    EXPECT_EQ(dbAssigned.m_nType, 40u);

    CKvOperationException op;
    op.m_nType = 41;
    CKvOperationException opCopy(op);
    EXPECT_EQ(opCopy.m_nType, 41u);
    CKvOperationException opAssigned;
    EXPECT_EQ(&(opAssigned = op), &opAssigned);
    EXPECT_EQ(opAssigned.m_nType, 41u);

    CKvQrnException qrn(static_cast<Code>(99));
    CKvQrnException qrnCopy(qrn);
    EXPECT_EQ(qrnCopy.m_nType, 2u);
    EXPECT_EQ(qrnCopy._exception_code(), 99);
    CKvQrnException qrnAssigned;
    // A new object already has kind 2, so it is set to 0 first; otherwise the check could not show
    // that assignment copies it.
    qrnAssigned.m_nType = 0;
    EXPECT_EQ(&(qrnAssigned = qrn), &qrnAssigned);
    EXPECT_EQ(qrnAssigned.m_nType, 2u);
    EXPECT_EQ(qrnAssigned._exception_code(), 99);

    // The base's assignment copies the kind code only.
    CKvOperationException target;
    CKvException& base = target;
    // The target was built with kind 1 and remains an operation exception, yet now reports 2.
    // After such an assignment m_nType no longer tells the object's real class.
    EXPECT_EQ(&(base = qrn), &base);
    EXPECT_EQ(target.m_nType, 2u);
}

TEST(Exceptions, QrnDetailCode)
{
    struct Row
    {
        const char* name;
        // Returns by value, so each expected code also has to survive the return from the
        // function.
        std::function<CKvQrnException()> make;
        int code;
    };
    // -1 stands for no detail code: it is the default, the value of QRN_EXCEPTION_NONE, and can be
    // set again after another code. The extremes of int must come back unaltered.
    const Row rows[] = {
        {"default", [] { return CKvQrnException(); }, -1},
        {"constructed with 42", [] { return CKvQrnException(static_cast<Code>(42)); }, 42},
        {"constructed with NONE",
         [] { return CKvQrnException(CKvQrnException::QRN_EXCEPTION_NONE); }, -1},
        {"set to INT_MIN",
         [] {
             CKvQrnException e;
             e.SetExceptionCode(static_cast<Code>(INT_MIN));
             return e;
         },
         INT_MIN},
        {"set to INT_MAX",
         [] {
             CKvQrnException e(static_cast<Code>(1));
             e.SetExceptionCode(static_cast<Code>(INT_MAX));
             return e;
         },
         INT_MAX},
        {"set to -1 again",
         [] {
             CKvQrnException e(static_cast<Code>(8));
             e.SetExceptionCode(CKvQrnException::QRN_EXCEPTION_NONE);
             return e;
         },
         -1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Const, so reading the code must be possible without a modifiable object.
        const CKvQrnException e = row.make();
        EXPECT_EQ(static_cast<int>(e._exception_code()), row.code);
        EXPECT_EQ(e.m_nType, 2u);
    }
}

TEST(Exceptions, QrnCodeCanChangeAfterTheExceptionIsCaught)
{
    try
    {
        try
        {
            throw CKvQrnException(static_cast<Code>(1));
        }
        catch (CKvQrnException& e)
        {
            e.SetExceptionCode(static_cast<Code>(5));
            // A bare throw passes on the same exception object, so the outer handler sees 5.
            // Catching by value above would have changed only a copy and left 1.
            throw;
        }
    }
    catch (CKvException& e)
    {
        // Fatal on purpose: static_cast does no check at run time, so the kind must be confirmed
        // before the downcast.
        ASSERT_EQ(e.m_nType, 2u);
        EXPECT_EQ(static_cast<CKvQrnException&>(e)._exception_code(), 5);
    }
}

}  // namespace
