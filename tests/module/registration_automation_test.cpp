// After regsvr32: creation by ProgID, the registered type library read back member by
// member, IDispatch of the filer, and a JScript client run by cscript.
#include <windows.h>
#include <oleauto.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/orvane_idl.h"
#include "registration_testing.h"

namespace {

using namespace regtest;

std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// Holds a BSTR for the length of a statement or scope.
struct Bstr
{
    BSTR value = nullptr;
    ~Bstr() { SysFreeString(value); }
    std::wstring str() const
    {
        return value ? std::wstring(value, SysStringLen(value)) : std::wstring();
    }
};

template <class T>
struct Ptr
{
    T* p = nullptr;
    ~Ptr()
    {
        if (p) p->Release();
    }
    T* operator->() const { return p; }
    T** out() { return &p; }
    void** outv() { return reinterpret_cast<void**>(&p); }
};

std::vector<unsigned char> StreamBytes(IStream* stream)
{
    HGLOBAL memory = nullptr;
    STATSTG stat = {};
    if (FAILED(GetHGlobalFromStream(stream, &memory)) ||
        FAILED(stream->Stat(&stat, STATFLAG_NONAME)))
        return {};
    const unsigned char* data = static_cast<const unsigned char*>(GlobalLock(memory));
    std::vector<unsigned char> bytes(data, data + stat.cbSize.QuadPart);
    GlobalUnlock(memory);
    return bytes;
}

class Automation : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_registered = Regsvr32(OrvaneDllPath(), true) == 0; }
    static void TearDownTestSuite() { Regsvr32(OrvaneDllPath(), false); }

    void SetUp() override
    {
        ASSERT_TRUE(s_registered) << "regsvr32 failed";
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
    ASSERT_EQ(S_OK, ProgIDFromCLSID(CLSID_KvIStreamFiler, &progId));
    EXPECT_STREQ(L"Orvane.KvIStreamFiler.1", progId);
    CoTaskMemFree(progId);

    for (const wchar_t* name : {L"Orvane.KvIStreamFiler.1", L"Orvane.KvIStreamFiler"})
    {
        SCOPED_TRACE(Narrow(name));
        CLSID clsid = GUID_NULL;
        ASSERT_EQ(S_OK, CLSIDFromProgID(name, &clsid));
        EXPECT_TRUE(IsEqualCLSID(CLSID_KvIStreamFiler, clsid));

        Ptr<IKvFiler> filer;
        ASSERT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKvFiler,
                                         filer.outv()));
        Ptr<IStream> stream;
        ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, stream.out()));
        ASSERT_EQ(S_OK, filer->Attach(reinterpret_cast<LONG_PTR>(stream.p)));
        EXPECT_EQ(S_OK, filer->SaveLong(-2));
        EXPECT_EQ(S_OK, filer->SaveDouble(1.5));
        LONG_PTR detached = 0;
        EXPECT_EQ(S_OK, filer->Detach(&detached));
        EXPECT_EQ(reinterpret_cast<LONG_PTR>(stream.p), detached);
        EXPECT_EQ(
            (std::vector<unsigned char>{0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}),
            StreamBytes(stream.p));
    }
}

TEST_F(Automation, TypeLibraryAttributes)
{
    Ptr<ITypeLib> lib;
    ASSERT_EQ(S_OK, LoadRegTypeLib(LIBID_OrvaneLib, 1, 0, 0, lib.out()));
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(S_OK, lib->GetLibAttr(&attr));
    EXPECT_TRUE(IsEqualGUID(LIBID_OrvaneLib, attr->guid));
    EXPECT_EQ(1, attr->wMajorVerNum);
    EXPECT_EQ(0, attr->wMinorVerNum);
    EXPECT_EQ(0u, attr->lcid);
    EXPECT_EQ(SYS_WIN32, attr->syskind);
    // No library flags; the loader marks a library read from a file as having a disk image.
    EXPECT_EQ(0, attr->wLibFlags & ~LIBFLAG_FHASDISKIMAGE);
    lib->ReleaseTLibAttr(attr);

    Bstr name, helpFile;
    DWORD helpContext = 0;
    ASSERT_EQ(S_OK, lib->GetDocumentation(MEMBERID_NIL, &name.value, nullptr, &helpContext,
                                          &helpFile.value));
    EXPECT_EQ(L"OrvaneLib", name.str());
    EXPECT_EQ(nullptr, helpFile.value);

    // IDispatch comes from the OLE Automation library, stdole2.tlb 2.0.
    Ptr<ITypeInfo> dispatch;
    ASSERT_EQ(S_OK, lib->GetTypeInfoOfGuid(IID_IKvFiler, dispatch.out()));
    HREFTYPE base = 0;
    ASSERT_EQ(S_OK, dispatch->GetRefTypeOfImplType(0, &base));
    Ptr<ITypeInfo> baseInfo;
    ASSERT_EQ(S_OK, dispatch->GetRefTypeInfo(base, baseInfo.out()));
    Ptr<ITypeLib> stdole;
    UINT index = 0;
    ASSERT_EQ(S_OK, baseInfo->GetContainingTypeLib(stdole.out(), &index));
    ASSERT_EQ(S_OK, stdole->GetLibAttr(&attr));
    EXPECT_EQ(L"{00020430-0000-0000-C000-000000000046}", GuidString(attr->guid));
    EXPECT_EQ(2, attr->wMajorVerNum);
    EXPECT_EQ(0, attr->wMinorVerNum);
    stdole->ReleaseTLibAttr(attr);
    Bstr baseName;
    ASSERT_EQ(S_OK,
              baseInfo->GetDocumentation(MEMBERID_NIL, &baseName.value, nullptr, nullptr, nullptr));
    EXPECT_EQ(L"IDispatch", baseName.str());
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
    const std::string image(static_cast<const char*>(LockResource(LoadResource(dll, info))),
                            SizeofResource(dll, info));
    EXPECT_NE(std::string::npos, image.find(stored));

    wchar_t chinese[8] = {};
    ASSERT_EQ(3, MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, gbk.data(), 6, chinese, 8));
    EXPECT_STREQ(L"\u7C7B\u578B\u5E93", chinese);  // 类型库

    Ptr<ITypeLib> lib;
    ASSERT_EQ(S_OK, LoadRegTypeLib(LIBID_OrvaneLib, 1, 0, 0, lib.out()));
    Bstr doc;
    ASSERT_EQ(S_OK, lib->GetDocumentation(MEMBERID_NIL, nullptr, &doc.value, nullptr, nullptr));
    wchar_t decoded[32] = {};
    const int length =
        MultiByteToWideChar(CP_ACP, 0, stored.data(), static_cast<int>(stored.size()), decoded, 32);
    EXPECT_EQ(std::wstring(decoded, length), doc.str()) << "ANSI code page " << GetACP();
    if (GetACP() == 936)
    {
        EXPECT_EQ(L"Orvane 1.0 \u7C7B\u578B\u5E93", doc.str());
    }
}

std::wstring Documentation(ITypeInfo* info, MEMBERID member, bool helpString)
{
    Bstr name, doc;
    info->GetDocumentation(member, &name.value, &doc.value, nullptr, nullptr);
    return helpString ? doc.str() : name.str();
}

TEST_F(Automation, TypeDescriptionsInOrder)
{
    Ptr<ITypeLib> lib;
    ASSERT_EQ(S_OK, LoadRegTypeLib(LIBID_OrvaneLib, 1, 0, 0, lib.out()));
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
    const std::vector<Description> expected = {
        {L"KvIStreamFiler", TKIND_COCLASS, CLSID_KvIStreamFiler, TYPEFLAG_FCANCREATE, VT_EMPTY,
         L"KvIStreamFiler Class"},
        // A dual interface is listed by its dispatch side; its interface side follows below.
        {L"IKvFiler", TKIND_DISPATCH, IID_IKvFiler, dispatchFlags, VT_EMPTY, L"IKvFiler Interface"},
        {L"LONG_PTR", TKIND_ALIAS, GUID_NULL, 0, VT_I4, L""},
        {L"ULONG_PTR", TKIND_ALIAS, GUID_NULL, 0, VT_UI4, L""},
    };
    ASSERT_EQ(expected.size(), lib->GetTypeInfoCount());
    for (UINT i = 0; i < expected.size(); ++i)
    {
        const Description& e = expected[i];
        SCOPED_TRACE(Narrow(e.name));
        Ptr<ITypeInfo> info;
        ASSERT_EQ(S_OK, lib->GetTypeInfo(i, info.out()));
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(S_OK, info->GetTypeAttr(&attr));
        EXPECT_EQ(e.name, Documentation(info.p, MEMBERID_NIL, false));
        EXPECT_EQ(e.help, Documentation(info.p, MEMBERID_NIL, true));
        EXPECT_EQ(e.kind, attr->typekind);
        EXPECT_TRUE(IsEqualGUID(e.guid, attr->guid));
        EXPECT_EQ(0, attr->wMajorVerNum);
        EXPECT_EQ(0, attr->wMinorVerNum);
        EXPECT_EQ(e.flags, attr->wTypeFlags);
        if (e.kind == TKIND_ALIAS)
        {
            EXPECT_EQ(e.alias, attr->tdescAlias.vt);
        }
        if (e.kind == TKIND_COCLASS)
        {
            // Implements IKvFiler as its default interface and nothing else.
            ASSERT_EQ(1, attr->cImplTypes);
            INT implFlags = 0;
            EXPECT_EQ(S_OK, info->GetImplTypeFlags(0, &implFlags));
            EXPECT_EQ(IMPLTYPEFLAG_FDEFAULT, implFlags);
            HREFTYPE ref = 0;
            ASSERT_EQ(S_OK, info->GetRefTypeOfImplType(0, &ref));
            Ptr<ITypeInfo> implemented;
            ASSERT_EQ(S_OK, info->GetRefTypeInfo(ref, implemented.out()));
            EXPECT_EQ(L"IKvFiler", Documentation(implemented.p, MEMBERID_NIL, false));
        }
        info->ReleaseTypeAttr(attr);
    }
}

std::wstring TypeName(ITypeInfo* info, const TYPEDESC& desc)
{
    switch (desc.vt)
    {
    case VT_PTR:
        return TypeName(info, *desc.lptdesc) + L"*";
    case VT_USERDEFINED:
    {
        Ptr<ITypeInfo> ref;
        if (FAILED(info->GetRefTypeInfo(desc.hreftype, ref.out()))) return L"<bad reference>";
        return Documentation(ref.p, MEMBERID_NIL, false);
    }
    case VT_R8:
        return L"double";
    case VT_I4:
        return L"long";
    case VT_INT:
        return L"int";
    case VT_UI4:
        return L"unsigned long";
    case VT_BSTR:
        return L"BSTR";
    case VT_HRESULT:
        return L"HRESULT";
    default:
        return L"vt" + std::to_wstring(desc.vt);
    }
}

// The interface side of the dual IKvFiler.
HRESULT InterfaceSide(ITypeLib* lib, ITypeInfo** out)
{
    Ptr<ITypeInfo> dispatch;
    HRESULT hr = lib->GetTypeInfoOfGuid(IID_IKvFiler, dispatch.out());
    if (FAILED(hr)) return hr;
    HREFTYPE ref = 0;
    hr = dispatch->GetRefTypeOfImplType(-1, &ref);
    if (FAILED(hr)) return hr;
    return dispatch->GetRefTypeInfo(ref, out);
}

TEST_F(Automation, InterfaceSideOfIKvFiler)
{
    Ptr<ITypeLib> lib;
    ASSERT_EQ(S_OK, LoadRegTypeLib(LIBID_OrvaneLib, 1, 0, 0, lib.out()));
    Ptr<ITypeInfo> info;
    ASSERT_EQ(S_OK, InterfaceSide(lib.p, info.out()));
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(S_OK, info->GetTypeAttr(&attr));
    EXPECT_EQ(TKIND_INTERFACE, attr->typekind);
    EXPECT_TRUE(IsEqualGUID(IID_IKvFiler, attr->guid));
    EXPECT_EQ(TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION |
                  TYPEFLAG_FDISPATCHABLE,
              attr->wTypeFlags);
    EXPECT_EQ(14, attr->cFuncs);
    EXPECT_EQ(21 * 4, attr->cbSizeVft);  // 7 inherited slots and 14 own
    EXPECT_EQ(L"IKvFiler Interface", Documentation(info.p, MEMBERID_NIL, true));
    info->ReleaseTypeAttr(attr);
}

TEST_F(Automation, MethodsOfIKvFiler)
{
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
    Ptr<ITypeLib> lib;
    ASSERT_EQ(S_OK, LoadRegTypeLib(LIBID_OrvaneLib, 1, 0, 0, lib.out()));
    Ptr<ITypeInfo> info;
    ASSERT_EQ(S_OK, InterfaceSide(lib.p, info.out()));
    for (UINT i = 0; i < methods.size(); ++i)
    {
        const Method& m = methods[i];
        SCOPED_TRACE(Narrow(m.name));
        FUNCDESC* func = nullptr;
        ASSERT_EQ(S_OK, info->GetFuncDesc(i, &func));
        EXPECT_EQ(m.dispid, func->memid);
        EXPECT_EQ(m.slot * 4, func->oVft);
        EXPECT_EQ(FUNC_PUREVIRTUAL, func->funckind);
        EXPECT_EQ(INVOKE_FUNC, func->invkind);
        EXPECT_EQ(CC_STDCALL, func->callconv);
        EXPECT_EQ(0, func->cParamsOpt);
        EXPECT_EQ(0, func->wFuncFlags);
        EXPECT_EQ(L"HRESULT", TypeName(info.p, func->elemdescFunc.tdesc));
        EXPECT_EQ(m.help, Documentation(info.p, func->memid, true));

        BSTR names[4] = {};
        UINT count = 0;
        ASSERT_EQ(S_OK, info->GetNames(func->memid, names, 4, &count));
        ASSERT_EQ(m.params.size() + 1, count);
        EXPECT_STREQ(m.name, names[0]);
        ASSERT_EQ(static_cast<SHORT>(m.params.size()), func->cParams);
        for (size_t p = 0; p < m.params.size(); ++p)
        {
            SCOPED_TRACE(Narrow(m.params[p].name));
            EXPECT_STREQ(m.params[p].name, names[p + 1]);
            EXPECT_EQ(m.params[p].type, TypeName(info.p, func->lprgelemdescParam[p].tdesc));
            EXPECT_EQ(m.params[p].flags, func->lprgelemdescParam[p].paramdesc.wParamFlags);
        }
        for (UINT n = 0; n < count; ++n) SysFreeString(names[n]);
        info->ReleaseFuncDesc(func);
    }
}

// Names resolve to DISPIDs through the registered type information, and through the
// filer's own IDispatch.
TEST_F(Automation, NamesMapToDispids)
{
    Ptr<ITypeLib> lib;
    ASSERT_EQ(S_OK, LoadRegTypeLib(LIBID_OrvaneLib, 1, 0, 0, lib.out()));
    Ptr<ITypeInfo> dispatchInfo;
    ASSERT_EQ(S_OK, lib->GetTypeInfoOfGuid(IID_IKvFiler, dispatchInfo.out()));

    Ptr<IDispatch> filer;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_KvIStreamFiler, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IDispatch, filer.outv()));
    UINT typeInfoCount = 0;
    EXPECT_EQ(S_OK, filer->GetTypeInfoCount(&typeInfoCount));
    EXPECT_EQ(1u, typeInfoCount);

    struct Case
    {
        const wchar_t* name;
        DISPID id;
    };
    for (const Case& c : std::vector<Case>{{L"SaveDouble", 1}, {L"LoadSIZE_T", 14}, {L"Attach", 9}})
    {
        SCOPED_TRACE(Narrow(c.name));
        LPOLESTR name = const_cast<LPOLESTR>(c.name);
        MEMBERID fromTypeInfo = 0;
        EXPECT_EQ(S_OK, dispatchInfo->GetIDsOfNames(&name, 1, &fromTypeInfo));
        EXPECT_EQ(c.id, fromTypeInfo);
        DISPID fromFiler = 0;
        EXPECT_EQ(S_OK, filer->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &fromFiler));
        EXPECT_EQ(c.id, fromFiler);
    }
    LPOLESTR unknown = const_cast<LPOLESTR>(L"NoSuchMethod");
    DISPID id = 0;
    EXPECT_EQ(DISP_E_UNKNOWNNAME,
              filer->GetIDsOfNames(IID_NULL, &unknown, 1, LOCALE_USER_DEFAULT, &id));
}

TEST_F(Automation, InvokeSaveLongWritesToTheAttachedStream)
{
    Ptr<IKvFiler> filer;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_KvIStreamFiler, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IKvFiler, filer.outv()));
    Ptr<IStream> stream;
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, stream.out()));
    ASSERT_EQ(S_OK, filer->Attach(reinterpret_cast<LONG_PTR>(stream.p)));

    VARIANTARG arg;
    VariantInit(&arg);
    arg.vt = VT_I4;
    arg.lVal = -2;
    DISPPARAMS params = {&arg, nullptr, 1, 0};
    EXCEPINFO exception = {};
    UINT argError = 0;
    EXPECT_EQ(S_OK, filer->Invoke(2 /* SaveLong */, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                  &params, nullptr, &exception, &argError));
    EXPECT_EQ((std::vector<unsigned char>{0xFE, 0xFF, 0xFF, 0xFF}), StreamBytes(stream.p));

    // Detach through IDispatch hands the stream's address back as the return value.
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(S_OK, filer->Invoke(10 /* Detach */, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                  &none, &result, &exception, &argError));
    EXPECT_EQ(VT_I4, result.vt);
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(stream.p), result.lVal);
}

// A real automation client: JScript under cscript, late-bound through IDispatch.
TEST_F(Automation, ScriptClientCreatesTheFilerByEitherProgId)
{
    const std::wstring script = ProgramFolder() + L"registration_client.js";
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(script.c_str()));
    std::string output;
    const DWORD exitCode = RunProcess(
        L"\"" + SystemProgram(L"cscript.exe") + L"\" //nologo \"" + script + L"\"", &output);
    EXPECT_EQ(0u, exitCode) << output;
    std::string lines;
    for (char c : output)
        if (c != '\r') lines += c;
    EXPECT_EQ("Orvane.KvIStreamFiler.1: Detach=0 LoadString=[]\n"
              "Orvane.KvIStreamFiler.1: Attach(0) returns undefined, Detach=0\n"
              "Orvane.KvIStreamFiler.1: NoSuchMethod refused\n"
              "Orvane.KvIStreamFiler: Detach=0 LoadString=[]\n"
              "Orvane.KvIStreamFiler: Attach(0) returns undefined, Detach=0\n"
              "Orvane.KvIStreamFiler: NoSuchMethod refused\n"
              "Orvane.NoSuchClass refused\n",
              lines);
}

}  // namespace
