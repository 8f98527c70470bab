#pragma once
// The embedded Mono runtime, reached through dlopen so that programs run without Mono installed:
// the few entry points the bridge calls, one runtime per process started on first use, and the
// attachment of the calling thread. Private to the bridge.
#include <QString>
#include <QStringList>
#include <cstdint>

namespace sdk::bridge {

// Mono's handles, opaque to us (we never include Mono's headers, so building needs no Mono).
struct MonoDomain;
struct MonoAssembly;
struct MonoImage;
struct MonoClass;
struct MonoMethod;
struct MonoObject;
struct MonoString;
struct MonoProperty;
struct MonoMethodSignature;
struct MonoType;
struct MonoThread;
struct MonoMethodDesc;

// The element types of metadata (ECMA-335 II.23.1.16) that the bridge checks signatures by.
enum MonoTypeEnum : int {
    MonoTypeVoid = 0x01,
    MonoTypeBoolean = 0x02,
    MonoTypeI4 = 0x08,
    MonoTypeString = 0x0e,
    MonoTypeValueType = 0x11,
    MonoTypeClass = 0x12,
    MonoTypeObject = 0x1c,
};

struct MonoApi {
    void (*config_parse)(const char*);
    MonoDomain* (*jit_init_version)(const char*, const char*);
    MonoDomain* (*get_root_domain)();
    MonoThread* (*thread_attach)(MonoDomain*);
    MonoThread* (*thread_current)();
    void (*thread_detach)(MonoThread*);
    MonoAssembly* (*assembly_load_with_partial_name)(const char*, int*);
    MonoAssembly* (*domain_assembly_open)(MonoDomain*, const char*);
    MonoImage* (*assembly_get_image)(MonoAssembly*);
    MonoClass* (*class_from_name)(MonoImage*, const char*, const char*);
    MonoMethod* (*class_get_methods)(MonoClass*, void**);
    MonoClass* (*class_get_parent)(MonoClass*);
    const char* (*class_get_name)(MonoClass*);
    const char* (*class_get_namespace)(MonoClass*);
    MonoProperty* (*class_get_property_from_name)(MonoClass*, const char*);
    int (*class_is_assignable_from)(MonoClass*, MonoClass*);
    MonoClass* (*class_from_mono_type)(MonoType*);
    MonoMethod* (*property_get_get_method)(MonoProperty*);
    MonoMethod* (*property_get_set_method)(MonoProperty*);
    const char* (*method_get_name)(MonoMethod*);
    uint32_t (*method_get_flags)(MonoMethod*, uint32_t*);
    MonoMethodSignature* (*method_signature)(MonoMethod*);
    MonoMethodDesc* (*method_desc_new)(const char*, int);
    MonoMethod* (*method_desc_search_in_class)(MonoMethodDesc*, MonoClass*);
    void (*method_desc_free)(MonoMethodDesc*);
    MonoType* (*signature_get_return_type)(MonoMethodSignature*);
    MonoType* (*signature_get_params)(MonoMethodSignature*, void**);
    uint32_t (*signature_get_param_count)(MonoMethodSignature*);
    char* (*signature_get_desc)(MonoMethodSignature*, int);
    int (*type_get_type)(MonoType*);
    char* (*type_get_name)(MonoType*);
    MonoObject* (*object_new)(MonoDomain*, MonoClass*);
    MonoClass* (*object_get_class)(MonoObject*);
    MonoMethod* (*object_get_virtual_method)(MonoObject*, MonoMethod*);
    void* (*object_unbox)(MonoObject*);
    MonoObject* (*runtime_invoke)(MonoMethod*, void*, void**, MonoObject**);
    MonoString* (*string_new_utf16)(MonoDomain*, const char16_t*, int32_t);
    char16_t* (*string_chars)(MonoString*);
    int (*string_length)(MonoString*);
    uint32_t (*gchandle_new)(MonoObject*, int);
    MonoObject* (*gchandle_get_target)(uint32_t);
    void (*gchandle_free)(uint32_t);
    void (*free)(void*);
    void (*dllmap_insert)(MonoImage*, const char*, const char*, const char*, const char*);
    void* (*dl_fallback_register)(void* (*)(const char*, int, char**, void*),
        void* (*)(void*, const char*, char**, void*), void* (*)(void*, void*), void*);
};

// The running runtime: starts it on the first call (loading libmono, parsing Mono's
// configuration, loading System), attaches the calling thread, and returns the API. Raises
// SdkError when Mono cannot be found or started; the first failure is kept, since a runtime
// cannot be started twice in one process.
const MonoApi& runtime();
MonoDomain* domain();

// The shared library that was loaded, for messages ("libmonosgen-2.0.so.1").
QString runtimeLibrary();

// The System assembly (sockets, serial ports, IPAddress) and mscorlib.
MonoImage* systemImage();
MonoImage* corlibImage();

// Conversions; strings cross as UTF-16.
MonoString* toMono(const QString& s);
QString fromMono(MonoString* s);

// Mono's replacement for its serial helper's modem-signal call (set by the runtime): it mirrors
// Mono's own but takes ENOTTY, which pseudo-terminals answer, as "no modem lines".
extern "C" int nivraBridgeSetSignal(int fd, int signal, int value);

} // namespace sdk::bridge
