// CKvGlobalData: the library's process-wide services, all static.
//
// The holders of the host's shared components: the host calls Initialize once at
// start-up (on a thread where it has initialised COM) and Uninitialize at the end;
// in between any module of the process takes the components from the getters and asks
// for named class factories and application-API objects. The host serialises these
// calls: the library takes no lock here. The components and their interfaces are described
// in orvane/components.h.
//
// Calls made out of order are answered safely: a getter or forwarding function whose
// component is not held (before Initialize, after Uninitialize or after an Initialize
// that failed before reaching it), whose component lacks the interface asked for, or
// whose out pointer is null returns 0 and stores null where it can.
#ifndef ORVANE_GLOBALDATA_H
#define ORVANE_GLOBALDATA_H

#include "orvane/config.h"

#include <list>

#if defined(_WIN32)
struct IUnknown;
struct IKvFiler;
#endif

class ORVANE_API CKvGlobalData
{
public:
#if defined(_WIN32)
    // Stores the host's frame-assembly pointer (null included) and creates the five
    // components in process: the class-factory component, the font library, the print
    // manager, the palette and the application-API generator, then calls Prepare on
    // the generator. 1 when all five were created; 0 at the first failure, with the
    // components created before it held. Called again without Uninitialize, it
    // releases the components it replaces.
#if defined(ORVANE_EARLIER_RELEASE)
    // This release nests: an Initialize at depth 1 or more saves the shared components' state
    // (components, scene-document list) and the matching Uninitialize brings it back.
    // While the components are created, the current directory is the host's standard
    // work path (Ivorak's GetStdWorkPath), and it is set back before the call returns.
#endif
    static int Initialize(void* pFrmAssembly);
    // Releases the components and destroys the scene-document list (delete). Harmless
    // when nothing is held.
    static void Uninitialize();

    // The held component's IUnknown with one reference added for the caller, and 1.
    static int GetFontlib(IUnknown** ppUnknown);
    static int GetGiPalette(IUnknown** ppUnknown);
    static int GetPrintManger(IUnknown** ppUnknown);
    static int GetMexal(IUnknown** ppUnknown);

    // The class factories "Vemba"/"VembaDB", "Profile", "Session" and "Support" of the
    // class-factory component: its GetClassFactory writes through ppFactory, which is
    // passed on untouched. 1 whatever the component answers.
    static int GetVmbDbCF(IUnknown** ppFactory);
    static int GetProfileCF(IUnknown** ppFactory);
    static int GetSessionCF(IUnknown** ppFactory);
    static int GetSupportCF(IUnknown** ppFactory);

    // Forwards its arguments unchanged (nulls included, the GUID by value) to the
    // application-API generator's GenerateApi. 1 whatever the component answers.
#if defined(ORVANE_EARLIER_RELEASE)
    static int GenVembaAPI(GUID id, wchar_t* name, IUnknown* object, IUnknown** ppApi);
#else
    static int GenVembaAPI(GUID id, wchar_t* name, wchar_t* arguments, IUnknown* object,
                           IUnknown** ppApi);
#endif

    // The two application identifiers, fixed and distinct from each other and from the
    // library's AppID; they need no Initialize.
    //   GetKvAppID: {DA6666E6-F6EB-45D0-AC40-063E16A243CA}
    //   GetJxAppID: {388879E9-E4DD-49DD-A12B-9FDF6B128FF0}
    static GUID GetKvAppID();
    static GUID GetJxAppID();

    // The host pointer given to Initialize (null before it and after Uninitialize).
    static void* GetKvFrmAssembly();

    // Creates a plain stream filer without COM activation. 1 and one reference
    // in *ppFiler on success; 0 for a null argument or when creation fails.
    static int GenIStreamFiler(IKvFiler** ppFiler);
#endif

#if !defined(ORVANE_EARLIER_RELEASE)
    // Compares two dotted version strings; see globaldata/versioncompare.cpp.
    static int VersionCompare(wchar_t* first, wchar_t* second, long* result);
#endif

#if defined(_WIN32)
    // The host's list of scene-document values. The host creates it with new and fills
    // it; the library never reads it and deletes it in Uninitialize. Both sides share
    // the C++ runtime DLL, so they share the allocator.
    static std::list<unsigned long>* s_pLstSceneDocData;
#endif

    // The class has no instance data: assignment does nothing.
    CKvGlobalData& operator=(const CKvGlobalData& other);
};

#endif
