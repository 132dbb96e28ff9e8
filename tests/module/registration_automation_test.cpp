// After regsvr32: creation by ProgID, the registered type library read back member by
// member, IDispatch of the filer, and a JScript client run by cscript.
#include <windows.h>
#include <comcat.h>
#include <objsafe.h>
#include <oleauto.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "orvane/orvane_idl.h"
#include "registration_testing.h"
#include "tests/common/dispatch.h"
#include "tests/common/wintest.h"
#include "tests/fakes/faultyistream.h"

namespace {

using namespace regtest;

using testkit::ComPtr;
using testkit::I8;
using testkit::InvokeMethod;
using testkit::kVtLongPtr;
using testkit::LongPtrOf;
using testkit::Narrow;
using testkit::StreamBytes;
using testkit::UI4;
using testkit::UI8;
using testkit::UniqueBstr;

// Exercises a registered Orvane.dll as its clients see it: activation, type information,
// late-bound calls and a script. The suite registers the DLL once and records the result in a
// static flag, which the per-test set-up checks before it enters a single-threaded apartment.
// Tests that read the type library load it by its registered GUID and version and compare it with
// values written out here; small helpers turn names and type descriptors into text for that. Tests
// that save values attach a stream first and then compare the bytes that reached it.
class Automation : public ::testing::Test
{
protected:
    // Only stores the outcome, because this runs once for the whole suite; SetUp then reports a
    // failed registration in each test that depends on it.
    static void SetUpTestSuite() { s_registered = Regsvr32(OrvaneDllPath(), true) == 0; }
    static void TearDownTestSuite() { Regsvr32(OrvaneDllPath(), false); }

    void SetUp() override
    {
        ASSERT_TRUE(s_registered) << "regsvr32 failed";
        // SUCCEEDED also accepts S_FALSE, COM's answer on a thread that is already initialised.
        // That answer needs a matching CoUninitialize as well, which TearDown makes.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    }
    void TearDown() override { CoUninitialize(); }

    static bool s_registered;
};

bool Automation::s_registered = false;

TEST_F(Automation, BothProgIdsCreateAWorkingFiler)
{
    // The version-independent ProgID leads to the current one through CurVer.
    EXPECT_EQ(L"Orvane.KvIStreamFiler.1",
              ReadString(HKEY_CLASSES_ROOT, L"Orvane.KvIStreamFiler\\CurVer"));
    LPOLESTR progId = nullptr;
    ASSERT_HR(S_OK, ProgIDFromCLSID(CLSID_KvIStreamFiler, &progId));
    EXPECT_STREQ(L"Orvane.KvIStreamFiler.1", progId);
    // ProgIDFromCLSID allocates the string with the COM task allocator, and the caller has to free
    // it.
    CoTaskMemFree(progId);

    for (const wchar_t* name : {L"Orvane.KvIStreamFiler.1", L"Orvane.KvIStreamFiler"})
    {
        SCOPED_TRACE(Narrow(name));
        CLSID clsid = GUID_NULL;
        ASSERT_HR(S_OK, CLSIDFromProgID(name, &clsid));
        EXPECT_TRUE(IsEqualCLSID(CLSID_KvIStreamFiler, clsid));

        ComPtr<IKvFiler> filer;
        ASSERT_HR(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKvFiler,
                                         filer.PutVoid()));
        ComPtr<IStream> stream;
        ASSERT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()));
        // The stream travels as a plain integer of pointer size, so no interface type is checked
        // on the way in. Detach must give back the same number, which shows that the filer kept
        // the address unchanged.
        ASSERT_HR(S_OK, filer->Attach(reinterpret_cast<LONG_PTR>(stream.Get())));
        EXPECT_HR(S_OK, filer->SaveLong(-2));
        EXPECT_HR(S_OK, filer->SaveDouble(1.5));
        LONG_PTR detached = 0;
        EXPECT_HR(S_OK, filer->Detach(&detached));
        EXPECT_EQ(reinterpret_cast<LONG_PTR>(stream.Get()), detached);
        // Values are written back to back in little-endian order, with no header or padding. The
        // long -2 is 0xFFFFFFFE, giving FE FF FF FF; the double 1.5 is 0x3FF8000000000000, giving
        // six zero bytes, then F8 3F. That makes 4 + 8 = 12 bytes.
        EXPECT_EQ(
            (std::vector<unsigned char>{0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}),
            StreamBytes(stream.Get()));
    }
}

TEST_F(Automation, TypeLibraryAttributes)
{
    ComPtr<ITypeLib> lib;
    // The lookup goes through the registry by GUID, version 1.0 and neutral locale, so it tests
    // the registration as well as the library itself.
    ASSERT_HR(S_OK, LoadRegTypeLib(LIBID_OrvaneLib, 1, 0, 0, lib.Put()));
    TLIBATTR* attr = nullptr;
    ASSERT_HR(S_OK, lib->GetLibAttr(&attr));
    EXPECT_TRUE(IsEqualGUID(LIBID_OrvaneLib, attr->guid));
    EXPECT_EQ(1, attr->wMajorVerNum);
    EXPECT_EQ(0, attr->wMinorVerNum);
    EXPECT_EQ(0u, attr->lcid);
    EXPECT_EQ(testkit::kSysKind, attr->syskind);
    // No library flags; the loader marks a library read from a file as having a disk image.
    EXPECT_EQ(0, attr->wLibFlags & ~LIBFLAG_FHASDISKIMAGE);
    // The attribute block belongs to the library that returned it and must go back to that same
    // object. The pointer is then free to be used again for stdole below.
    lib->ReleaseTLibAttr(attr);

    UniqueBstr name, helpFile;
    DWORD helpContext = 0;
    ASSERT_HR(S_OK, lib->GetDocumentation(MEMBERID_NIL, name.Put(), nullptr, &helpContext,
                                          helpFile.Put()));
    EXPECT_EQ(L"OrvaneLib", testkit::Text(name.Get()));
    EXPECT_EQ(nullptr, helpFile.Get());

    // IDispatch comes from the OLE Automation library, stdole2.tlb 2.0.
    ComPtr<ITypeInfo> dispatch;
    ASSERT_HR(S_OK, lib->GetTypeInfoOfGuid(IID_IKvFiler, dispatch.Put()));
    HREFTYPE base = 0;
    // For the dispatch side of a dual interface, index 0 is the inherited IDispatch. The handle it
    // yields has meaning only to the type info that issued it, hence GetRefTypeInfo on the same
    // object.
    ASSERT_HR(S_OK, dispatch->GetRefTypeOfImplType(0, &base));
    ComPtr<ITypeInfo> baseInfo;
    ASSERT_HR(S_OK, dispatch->GetRefTypeInfo(base, baseInfo.Put()));
    ComPtr<ITypeLib> stdole;
    UINT index = 0;
    // Climbs from the base interface to the library that defines it, to prove that IDispatch is
    // imported from there and not redefined in OrvaneLib.
    ASSERT_HR(S_OK, baseInfo->GetContainingTypeLib(stdole.Put(), &index));
    ASSERT_HR(S_OK, stdole->GetLibAttr(&attr));
    EXPECT_EQ(L"{00020430-0000-0000-C000-000000000046}", GuidString(attr->guid));
    EXPECT_EQ(2, attr->wMajorVerNum);
    EXPECT_EQ(0, attr->wMinorVerNum);
    stdole->ReleaseTLibAttr(attr);
    UniqueBstr baseName;
    ASSERT_HR(S_OK,
              baseInfo->GetDocumentation(MEMBERID_NIL, baseName.Put(), nullptr, nullptr, nullptr));
    EXPECT_EQ(L"IDispatch", testkit::Text(baseName.Get()));
}

// The help string's last three characters are stored in code page 936 (GBK bytes
// C0 E0 D0 CD BF E2). A reader decodes them with the process's ANSI code page (under
// Wine it follows LANG/LC_ALL), so the test checks the stored bytes in the resource,
// that they read as the Chinese text in code page 936, and that what the type library
// API hands out is exactly those bytes decoded with the process's code page.
TEST_F(Automation, HelpStringIsStoredInCodePage936)
{
    const std::string gbk = "\xC0\xE0\xD0\xCD\xBF\xE2";
    const std::string stored = "Orvane 1.0 " + gbk;

    const HMODULE dll = OrvaneDll();
    HRSRC info = FindResourceW(dll, MAKEINTRESOURCEW(1), L"TYPELIB");
    ASSERT_NE(nullptr, info);
    // The length is passed explicitly because the resource is binary and contains zero bytes; a
    // string built from the pointer alone would end at the first of them and the search would miss
    // the text.
    const std::string image(static_cast<const char*>(LockResource(LoadResource(dll, info))),
                            SizeofResource(dll, info));
    EXPECT_NE(std::string::npos, image.find(stored));

    wchar_t chinese[8] = {};
    // Six bytes must give exactly three characters, two bytes each. With MB_ERR_INVALID_CHARS a
    // bad byte makes the call fail instead of being replaced. The explicit source length means no
    // terminator is written, so the zeroed array supplies it for the comparison that follows.
    ASSERT_EQ(3, MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, gbk.data(), 6, chinese, 8));
    EXPECT_STREQ(L"\u7C7B\u578B\u5E93", chinese);  // 类型库

    ComPtr<ITypeLib> lib;
    ASSERT_HR(S_OK, LoadRegTypeLib(LIBID_OrvaneLib, 1, 0, 0, lib.Put()));
    UniqueBstr doc;
    ASSERT_HR(S_OK, lib->GetDocumentation(MEMBERID_NIL, nullptr, doc.Put(), nullptr, nullptr));
    wchar_t decoded[32] = {};
    const int length =
        MultiByteToWideChar(CP_ACP, 0, stored.data(), static_cast<int>(stored.size()), decoded, 32);
    EXPECT_EQ(std::wstring(decoded, length), testkit::Text(doc.Get()))
        << "ANSI code page " << GetACP();
    // The literal Chinese text can be expected only when the process itself runs in code page 936;
    // under another one the same bytes decode to other characters, and the check above covers
    // that.
    if (GetACP() == 936)
    {
        EXPECT_EQ(L"Orvane 1.0 \u7C7B\u578B\u5E93", testkit::Text(doc.Get()));
    }
}

// Asks for both strings in one call and returns the one selected by helpString. MEMBERID_NIL
// describes the type itself; a member's DISPID describes that member.
std::wstring Documentation(ITypeInfo* info, MEMBERID member, bool helpString)
{
    UniqueBstr name, doc;
    info->GetDocumentation(member, name.Put(), doc.Put(), nullptr, nullptr);
    return helpString ? testkit::Text(doc.Get()) : testkit::Text(name.Get());
}

TEST_F(Automation, TypeDescriptionsInOrder)
{
    ComPtr<ITypeLib> lib;
    ASSERT_HR(S_OK, LoadRegTypeLib(LIBID_OrvaneLib, 1, 0, 0, lib.Put()));
    struct Description
    {
        const wchar_t* name;
        TYPEKIND kind;
        GUID guid;
        WORD flags;
        VARTYPE alias;  // aliases only
        const wchar_t* help;
    };
    // The dispatch side of a dual interface carries no oleautomation flag; the interface
    // side has it (InterfaceSideOfIKvFiler).
    const WORD dispatchFlags = TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FDISPATCHABLE;
    // The pointer-sized aliases are as wide as the build's pointers.
    const VARTYPE signedPtr = sizeof(void*) == 8 ? VT_I8 : VT_I4;
    const VARTYPE unsignedPtr = sizeof(void*) == 8 ? VT_UI8 : VT_UI4;
    // Order counts: row i is compared with the library's type info at index i, so a type added to
    // or moved in the library needs the same change here.
    const std::vector<Description> expected = {
        {L"KvIStreamFiler", TKIND_COCLASS, CLSID_KvIStreamFiler, TYPEFLAG_FCANCREATE, VT_EMPTY,
         L"KvIStreamFiler Class"},
        // A dual interface is listed by its dispatch side; its interface side follows below.
        {L"IKvFiler", TKIND_DISPATCH, IID_IKvFiler, dispatchFlags, VT_EMPTY, L"IKvFiler Interface"},
        {L"LONG_PTR", TKIND_ALIAS, GUID_NULL, 0, signedPtr, L""},
        {L"ULONG_PTR", TKIND_ALIAS, GUID_NULL, 0, unsignedPtr, L""},
    };
    // The loop runs over the expected rows only, so without this check an extra type at the end of
    // the library would go unnoticed.
    ASSERT_EQ(expected.size(), lib->GetTypeInfoCount());
    for (UINT i = 0; i < expected.size(); ++i)
    {
        const Description& e = expected[i];
        SCOPED_TRACE(Narrow(e.name));
        ComPtr<ITypeInfo> info;
        ASSERT_HR(S_OK, lib->GetTypeInfo(i, info.Put()));
        TYPEATTR* attr = nullptr;
        ASSERT_HR(S_OK, info->GetTypeAttr(&attr));
        EXPECT_EQ(e.name, Documentation(info.Get(), MEMBERID_NIL, false));
        EXPECT_EQ(e.help, Documentation(info.Get(), MEMBERID_NIL, true));
        EXPECT_EQ(e.kind, attr->typekind);
        EXPECT_TRUE(IsEqualGUID(e.guid, attr->guid));
        // These are the versions of the single types, which stay 0.0 although the library as a
        // whole is 1.0.
        EXPECT_EQ(0, attr->wMajorVerNum);
        EXPECT_EQ(0, attr->wMinorVerNum);
        EXPECT_EQ(e.flags, attr->wTypeFlags);
        if (e.kind == TKIND_ALIAS)
        {
            // tdescAlias has meaning only for an alias, where it names the type that the alias
            // stands for; that is why the check depends on the kind.
            EXPECT_EQ(e.alias, attr->tdescAlias.vt);
        }
        if (e.kind == TKIND_COCLASS)
        {
            // Implements IKvFiler as its default interface and nothing else.
            ASSERT_EQ(1, attr->cImplTypes);
            INT implFlags = 0;
            EXPECT_HR(S_OK, info->GetImplTypeFlags(0, &implFlags));
            // Exact equality also rules out the source and restricted flags.
            EXPECT_EQ(IMPLTYPEFLAG_FDEFAULT, implFlags);
            HREFTYPE ref = 0;
            // Following a reference takes two steps: the index gives a handle, and the same type
            // info turns the handle into the type it refers to.
            ASSERT_HR(S_OK, info->GetRefTypeOfImplType(0, &ref));
            ComPtr<ITypeInfo> implemented;
            ASSERT_HR(S_OK, info->GetRefTypeInfo(ref, implemented.Put()));
            EXPECT_EQ(L"IKvFiler", Documentation(implemented.Get(), MEMBERID_NIL, false));
        }
        info->ReleaseTypeAttr(attr);
    }
}

// Spells a type descriptor as source text by recursion. For LoadBuffer's first parameter, VT_PTR
// leads to a nested VT_USERDEFINED descriptor, which yields "LONG_PTR", and the outer call appends
// the star to make "LONG_PTR*". The type info passed in must be the one the descriptor came from,
// since its reference handles are resolved there.
std::wstring TypeName(ITypeInfo* info, const TYPEDESC& desc)
{
    switch (desc.vt)
    {
    case VT_PTR:
        return TypeName(info, *desc.lptdesc) + L"*";
    case VT_USERDEFINED:
    {
        // An alias keeps its own name and is not resolved to the type beneath. So LONG_PTR reads
        // the same in 32-bit and 64-bit builds, and the method table needs no variant for each.
        ComPtr<ITypeInfo> ref;
        if (FAILED(info->GetRefTypeInfo(desc.hreftype, ref.Put()))) return L"<bad reference>";
        return Documentation(ref.Get(), MEMBERID_NIL, false);
    }
    case VT_R8:
        return L"double";
    // VT_I4 and VT_INT are both 32 bits wide on Windows but keep separate names, so a parameter
    // changed from long to int still fails the comparison.
    case VT_I4:
        return L"long";
    case VT_INT:
        return L"int";
    case VT_UI4:
        return L"unsigned long";
    case VT_I8:
        return L"__int64";
    case VT_UI8:
        return L"unsigned __int64";
    case VT_BSTR:
        return L"BSTR";
    case VT_HRESULT:
        return L"HRESULT";
    default:
        // An unlisted type becomes its number, for example VT_BOOL as "vt11". It matches no
        // expected name, and the failure message shows what was found.
        return L"vt" + std::to_wstring(desc.vt);
    }
}

// The interface side of the dual IKvFiler.
HRESULT InterfaceSide(ITypeLib* lib, ITypeInfo** out)
{
    ComPtr<ITypeInfo> dispatch;
    HRESULT hr = lib->GetTypeInfoOfGuid(IID_IKvFiler, dispatch.Put());
    if (FAILED(hr)) return hr;
    HREFTYPE ref = 0;
    // Index -1 is the special request for the other half of a dual interface; it fails for a type
    // that is not dual. Index 0 would lead to the inherited IDispatch instead.
    hr = dispatch->GetRefTypeOfImplType(-1, &ref);
    if (FAILED(hr)) return hr;
    return dispatch->GetRefTypeInfo(ref, out);
}

TEST_F(Automation, InterfaceSideOfIKvFiler)
{
    ComPtr<ITypeLib> lib;
    ASSERT_HR(S_OK, LoadRegTypeLib(LIBID_OrvaneLib, 1, 0, 0, lib.Put()));
    ComPtr<ITypeInfo> info;
    ASSERT_HR(S_OK, InterfaceSide(lib.Get(), info.Put()));
    TYPEATTR* attr = nullptr;
    ASSERT_HR(S_OK, info->GetTypeAttr(&attr));
    EXPECT_EQ(TKIND_INTERFACE, attr->typekind);
    EXPECT_TRUE(IsEqualGUID(IID_IKvFiler, attr->guid));
    EXPECT_EQ(TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION |
                  TYPEFLAG_FDISPATCHABLE,
              attr->wTypeFlags);
    // Counts only the methods IKvFiler adds. The table size on the next line also includes three
    // slots from IUnknown and four from IDispatch: 21 slots, or 168 bytes with 8-byte pointers and
    // 84 with 4-byte ones.
    EXPECT_EQ(14, attr->cFuncs);
    EXPECT_EQ(21 * sizeof(void*), attr->cbSizeVft);  // 7 inherited slots and 14 own
    EXPECT_EQ(L"IKvFiler Interface", Documentation(info.Get(), MEMBERID_NIL, true));
    info->ReleaseTypeAttr(attr);
}

TEST_F(Automation, MethodsOfIKvFiler)
{
    // A retval parameter is handed to a late-bound caller as the result of the call. LoadBuffer's
    // address is out without retval, so a client has to pass a variable for it.
    const USHORT in = PARAMFLAG_FIN, out = PARAMFLAG_FOUT,
                 retval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
    struct Param
    {
        const wchar_t* name;
        const wchar_t* type;
        USHORT flags;
    };
    struct Method
    {
        MEMBERID dispid;
        int slot;
        const wchar_t* name;
        std::vector<Param> params;
        const wchar_t* help;
    };
    // In each row the slot is the DISPID plus 6, since the methods follow seven inherited slots:
    // SaveDouble is 1 and 7, LoadSIZE_T is 14 and 20. Names and help are compared character by
    // character, so spellings such as i_pUnkown, or "method SaveSize_t" beside SaveSIZE_T, have to
    // stay as the type library has them.
    const std::vector<Method> methods = {
        {1, 7, L"SaveDouble", {{L"i_dVal", L"double", in}}, L"method SaveDouble"},
        {2, 8, L"SaveLong", {{L"i_lVal", L"long", in}}, L"method SaveLong"},
        {3, 9, L"SaveInt", {{L"i_iVal", L"int", in}}, L"method SaveInt"},
        {4,
         10,
         L"SaveBuffer",
         {{L"i_pBuffer", L"LONG_PTR", in}, {L"i_ulNum", L"unsigned long", in}},
         L"method SaveBuffer"},
        {5, 11, L"LoadDouble", {{L"o_pdVal", L"double*", retval}}, L"method LoadDouble"},
        {6, 12, L"LoadLong", {{L"o_plVal", L"long*", retval}}, L"method LoadLong"},
        {7, 13, L"LoadInt", {{L"o_piVal", L"int*", retval}}, L"method LoadInt"},
        {8,
         14,
         L"LoadBuffer",
         {{L"o_pBuffer", L"LONG_PTR*", out}, {L"i_ulNum", L"unsigned long", in}},
         L"method LoadBuffer"},
        {9, 15, L"Attach", {{L"i_pUnkown", L"LONG_PTR", in}}, L"method Attach"},
        {10, 16, L"Detach", {{L"o_ppUnkown", L"LONG_PTR*", retval}}, L"method Detach"},
        {11, 17, L"SaveString", {{L"i_bsString", L"BSTR", in}}, L"method SaveString"},
        {12, 18, L"LoadString", {{L"o_pbsString", L"BSTR*", retval}}, L"method LoadString"},
        {13, 19, L"SaveSIZE_T", {{L"i_sztVal", L"ULONG_PTR", in}}, L"method SaveSize_t"},
        {14, 20, L"LoadSIZE_T", {{L"o_psztVal", L"ULONG_PTR*", retval}}, L"method LoadSize_t"},
    };
    ComPtr<ITypeLib> lib;
    ASSERT_HR(S_OK, LoadRegTypeLib(LIBID_OrvaneLib, 1, 0, 0, lib.Put()));
    ComPtr<ITypeInfo> info;
    // The interface side is needed here because it describes the methods as vtable entries that
    // return HRESULT, which the checks on funckind, oVft and the return type rely on.
    ASSERT_HR(S_OK, InterfaceSide(lib.Get(), info.Put()));
    for (UINT i = 0; i < methods.size(); ++i)
    {
        const Method& m = methods[i];
        SCOPED_TRACE(Narrow(m.name));
        FUNCDESC* func = nullptr;
        ASSERT_HR(S_OK, info->GetFuncDesc(i, &func));
        EXPECT_EQ(m.dispid, func->memid);
        // oVft is a byte offset, not an index: slot 8 is at 64 with 8-byte pointers and at 32 with
        // 4-byte ones.
        EXPECT_EQ(m.slot * sizeof(void*), static_cast<size_t>(func->oVft));
        EXPECT_EQ(FUNC_PUREVIRTUAL, func->funckind);
        EXPECT_EQ(INVOKE_FUNC, func->invkind);
        EXPECT_EQ(CC_STDCALL, func->callconv);
        EXPECT_EQ(0, func->cParamsOpt);
        EXPECT_EQ(0, func->wFuncFlags);
        EXPECT_EQ(L"HRESULT", TypeName(info.Get(), func->elemdescFunc.tdesc));
        EXPECT_EQ(m.help, Documentation(info.Get(), func->memid, true));

        // The longest row needs three names, the method and two parameters. The fourth place lets
        // one unexpected parameter show up in the count instead of being cut off.
        BSTR raw[4] = {};
        UINT count = 0;
        const HRESULT namesResult = info->GetNames(func->memid, raw, 4, &count);
        UniqueBstr names[4];
        // GetNames hands over strings that the caller must free. They go to their owners before
        // the first ASSERT, which could otherwise leave the test while they are still raw
        // pointers.
        for (UINT n = 0; n < count && n < 4; ++n) names[n].Reset(raw[n]);
        ASSERT_HR(S_OK, namesResult);
        ASSERT_EQ(m.params.size() + 1, count);
        EXPECT_STREQ(m.name, names[0].Get());
        ASSERT_EQ(static_cast<SHORT>(m.params.size()), func->cParams);
        for (size_t p = 0; p < m.params.size(); ++p)
        {
            SCOPED_TRACE(Narrow(m.params[p].name));
            // Index 0 holds the method's own name, so parameter p is found at p + 1.
            EXPECT_STREQ(m.params[p].name, names[p + 1].Get());
            EXPECT_EQ(m.params[p].type, TypeName(info.Get(), func->lprgelemdescParam[p].tdesc));
            EXPECT_EQ(m.params[p].flags, func->lprgelemdescParam[p].paramdesc.wParamFlags);
        }
        info->ReleaseFuncDesc(func);
    }
}

// Names resolve to DISPIDs through the registered type information, and through the
// filer's own IDispatch.
TEST_F(Automation, NamesMapToDispids)
{
    ComPtr<ITypeLib> lib;
    ASSERT_HR(S_OK, LoadRegTypeLib(LIBID_OrvaneLib, 1, 0, 0, lib.Put()));
    ComPtr<ITypeInfo> dispatchInfo;
    ASSERT_HR(S_OK, lib->GetTypeInfoOfGuid(IID_IKvFiler, dispatchInfo.Put()));

    ComPtr<IDispatch> filer;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_KvIStreamFiler, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IDispatch, filer.PutVoid()));
    UINT typeInfoCount = 0;
    EXPECT_HR(S_OK, filer->GetTypeInfoCount(&typeInfoCount));
    EXPECT_EQ(1u, typeInfoCount);

    struct Case
    {
        const wchar_t* name;
        DISPID id;
    };
    // Takes the first and the last DISPID and one between them.
    for (const Case& c : std::vector<Case>{{L"SaveDouble", 1}, {L"LoadSIZE_T", 14}, {L"Attach", 9}})
    {
        SCOPED_TRACE(Narrow(c.name));
        // GetIDsOfNames declares its names as non-const pointers, so the literal needs a cast to
        // be passed.
        LPOLESTR name = const_cast<LPOLESTR>(c.name);
        MEMBERID fromTypeInfo = 0;
        EXPECT_HR(S_OK, dispatchInfo->GetIDsOfNames(&name, 1, &fromTypeInfo));
        EXPECT_EQ(c.id, fromTypeInfo);
        DISPID fromFiler = 0;
        EXPECT_HR(S_OK, filer->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &fromFiler));
        EXPECT_EQ(c.id, fromFiler);
    }
    LPOLESTR unknown = const_cast<LPOLESTR>(L"NoSuchMethod");
    DISPID id = 0;
    EXPECT_HR(DISP_E_UNKNOWNNAME,
              filer->GetIDsOfNames(IID_NULL, &unknown, 1, LOCALE_USER_DEFAULT, &id));
}

TEST_F(Automation, InvokeSaveLongWritesToTheAttachedStream)
{
    ComPtr<IKvFiler> filer;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_KvIStreamFiler, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IKvFiler, filer.PutVoid()));
    ComPtr<IStream> stream;
    ASSERT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()));
    ASSERT_HR(S_OK, filer->Attach(reinterpret_cast<LONG_PTR>(stream.Get())));

    VARIANTARG arg;
    VariantInit(&arg);
    arg.vt = VT_I4;
    arg.lVal = -2;
    // One positional argument and no named ones. DISPPARAMS lists the argument array and the named
    // DISPIDs first, then the two counts in the same order.
    DISPPARAMS params = {&arg, nullptr, 1, 0};
    EXCEPINFO exception = {};
    UINT argError = 0;
    EXPECT_HR(S_OK, filer->Invoke(2 /* SaveLong */, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                  &params, nullptr, &exception, &argError));
    EXPECT_EQ((std::vector<unsigned char>{0xFE, 0xFF, 0xFF, 0xFF}), StreamBytes(stream.Get()));

    // Detach through IDispatch hands the stream's address back as the return value.
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    // Detach's only parameter is a retval, so the caller passes no arguments and Invoke puts the
    // address into this variant. It must be initialised first, or its type field would be garbage.
    VARIANT result;
    VariantInit(&result);
    EXPECT_HR(S_OK, filer->Invoke(10 /* Detach */, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                  &none, &result, &exception, &argError));
    EXPECT_EQ(kVtLongPtr, result.vt);
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(stream.Get()), LongPtrOf(result));
}

// Late-bound clients pass addresses as VT_I8 in the 64-bit build; none may be cut to 32
// bits on the way through the type library's Invoke.
TEST_F(Automation, InvokePassesAddressesAboveFourGigabytesWhole)
{
#if !defined(_WIN64)
    GTEST_SKIP() << "64-bit only: a 32-bit process has no addresses above 4 GB";
#else
    ComPtr<IDispatch> filer;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_KvIStreamFiler, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IDispatch, filer.PutVoid()));
    // The stream and both buffers lie above 4 GB so that a lost upper half changes the address:
    // 0x123456780 cut to 32 bits would be 0x23456780.
    fakes::HighAddressStream high;
    ASSERT_TRUE(high.Ok()) << "no memory above 4 GB";
    fakes::FaultyIStream* s = high.Stream();
    unsigned char* from = high.Source();
    // Fills the source with 64 different values, 0xA0 to 0xDF, so that a shifted or partial copy
    // cannot compare equal.
    for (int i = 0; i < 64; ++i) from[i] = static_cast<unsigned char>(0xA0 + i);
    const LONGLONG streamAddress = reinterpret_cast<LONGLONG>(s);

    EXPECT_HR(S_OK, InvokeMethod(filer.Get(), 9 /* Attach */, {I8(streamAddress)}));
    EXPECT_HR(S_OK, InvokeMethod(filer.Get(), 4 /* SaveBuffer */,
                                 {I8(reinterpret_cast<LONGLONG>(from)), UI4(64)}));
    EXPECT_EQ(testkit::Bytes(from, from + 64), s->mem.data);

    VARIANT result;
    VariantInit(&result);
    EXPECT_HR(S_OK, InvokeMethod(filer.Get(), 10 /* Detach */, {}, &result));
    EXPECT_EQ(VT_I8, result.vt);
    EXPECT_EQ(streamAddress, result.llVal);

    // LoadBuffer's first parameter is a LONG_PTR variable that carries the destination.
    s->mem.pos = 0;
    // The Detach above ended the first attachment, so the stream is attached again, now rewound to
    // the bytes that SaveBuffer wrote.
    EXPECT_HR(S_OK, InvokeMethod(filer.Get(), 9 /* Attach */, {I8(streamAddress)}));
    // Two levels of address are involved: the variant points to this variable, and the variable
    // holds the buffer's address. The filer fills the buffer and must leave the variable as it
    // was, although the type library marks the parameter as out.
    LONGLONG variable = reinterpret_cast<LONGLONG>(high.Destination());
    VARIANTARG byRef;
    VariantInit(&byRef);
    byRef.vt = VT_BYREF | VT_I8;
    byRef.pllVal = &variable;
    EXPECT_HR(S_OK, InvokeMethod(filer.Get(), 8 /* LoadBuffer */, {byRef, UI4(64)}));
    EXPECT_EQ(reinterpret_cast<LONGLONG>(high.Destination()), variable);
    EXPECT_EQ(0, std::memcmp(from, high.Destination(), 64));

    // A size the 4-byte record cannot hold: its low bits are written and the caller is
    // told, through the dispatch interface's exception.
    s->mem.data.clear();
    s->mem.pos = 0;
    EXCEPINFO exception = {};
    // 0x1000000FF is 2^32 + 255. Its low 32 bits are 0x000000FF, stored as FF 00 00 00, and the
    // lost upper bit is what the overflow reports.
    const HRESULT hr =
        InvokeMethod(filer.Get(), 13 /* SaveSIZE_T */, {UI8(0x1000000FFu)}, nullptr, &exception);
    // Invoke does not return the method's own failure code. It answers DISP_E_EXCEPTION and puts
    // the method's code in scode, so both are checked.
    EXPECT_HR(DISP_E_EXCEPTION, hr);
    EXPECT_HR(DISP_E_OVERFLOW, exception.scode);
    // The strings in EXCEPINFO belong to the caller once Invoke returns; SysFreeString accepts
    // null for those left unset.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    EXPECT_EQ((testkit::Bytes{0xFF, 0, 0, 0}), s->mem.data);

    VariantInit(&result);
    EXPECT_HR(S_OK, InvokeMethod(filer.Get(), 10 /* Detach */, {}, &result));
    EXPECT_EQ(streamAddress, result.llVal);
    // Two rounds of Attach and Detach must leave no extra reference on the stream.
    EXPECT_EQ(1, s->refs);
#endif
}

// A real automation client: JScript under cscript, late-bound through IDispatch.
TEST_F(Automation, ScriptClientCreatesTheFilerByEitherProgId)
{
    const std::wstring script = ProgramFolder() + L"registration_client.js";
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(script.c_str()));
    std::string output;
    // Both paths are quoted because they may contain spaces. Without //nologo, cscript would print
    // its banner into the output that is compared below.
    const DWORD exitCode = RunProcess(
        L"\"" + SystemProgram(L"cscript.exe") + L"\" //nologo \"" + script + L"\"", &output);
    EXPECT_EQ(0u, exitCode) << output;
    std::string lines;
    // Carriage returns are dropped from the output only. The expected text is read in binary mode
    // and compared as it is, so that file has to use bare line feeds.
    for (char c : output)
        if (c != '\r') lines += c;
    // What the script prints, as the side-by-side and package tests expect it too.
    std::ifstream expectedFile(testkit::Narrow(ProgramFolder() + L"registration_client.expected"),
                               std::ios::binary);
    ASSERT_TRUE(expectedFile.good());
    const std::string expected((std::istreambuf_iterator<char>(expectedFile)),
                               std::istreambuf_iterator<char>());
    // Without this check, an empty file would match a script that printed nothing.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected, lines);
}

// The filer takes raw addresses (Attach, SaveBuffer, LoadBuffer): a script that is handed
// one can read and write any memory of its host. It does not claim to be safe for
// scripting or for initialisation, neither through IObjectSafety nor by a component
// category in the registry.
TEST_F(Automation, FilerIsNotMarkedSafeForScripting)
{
    ComPtr<IKvFiler> filer;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_KvIStreamFiler, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IKvFiler, filer.PutVoid()));
    // Starts from a non-null value so that the null check proves the failed query cleared the
    // pointer.
    void* safety = reinterpret_cast<void*>(0xdeadbeef);
    EXPECT_HR(E_NOINTERFACE, filer->QueryInterface(IID_IObjectSafety, &safety));
    EXPECT_EQ(nullptr, safety);
    EXPECT_EQ(1u, testkit::RefCount(filer.Get()));

    ComPtr<ICatInformation> categories;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_ICatInformation, categories.PutVoid()));
    // The categories in registry form, written out independently of the headers.
    for (const wchar_t* category : {L"{7DD95801-9882-11CF-9FA9-00AA006C42C4}",   // scripting
                                    L"{7DD95802-9882-11CF-9FA9-00AA006C42C4}"})  // initialising
    {
        SCOPED_TRACE(Narrow(category));
        // Looks at the registry key directly; the category manager is then asked the same
        // question, so that the result does not rest on one way of reading the registration.
        EXPECT_FALSE(
            KeyExists(HKEY_CLASSES_ROOT, ClassKey() + L"\\Implemented Categories\\" + category));
        CATID id = GUID_NULL;
        // The manager wants a binary CATID, so it is parsed from the same string used for the key.
        // Its S_FALSE below means that the class implements none of the listed categories.
        ASSERT_HR(S_OK, CLSIDFromString(category, &id));
        // (No required categories to compare: an empty list, not a null one.)
        EXPECT_HR(S_FALSE, categories->IsClassOfCategories(CLSID_KvIStreamFiler, 1, &id, 0, &id));
    }
}

}  // namespace
