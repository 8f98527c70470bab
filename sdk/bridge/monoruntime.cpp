#include "monoruntime.h"

#include "sdk/sdkerror.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <sys/ioctl.h>
#include <termios.h>

namespace sdk::bridge {

namespace {

    // Debian ships the runtime as libmonosgen-2.0; other systems name it libmono-2.0.
    constexpr const char* kLibraries[]
        = { "libmonosgen-2.0.so.1", "libmono-2.0.so.1", "libmonosgen-2.0.so", "libmono-2.0.so" };

    // The name our serial helper is mapped under: no such file exists, so Mono asks the fallback
    // loader below, which answers with our function and forwards every other one.
    constexpr const char* kHelperAlias = "nivra-bridge-serial-helper";
    constexpr const char* kMonoHelper = "MonoPosixHelper";

    struct State {
        std::once_flag once;
        QString failure; // set when the runtime could not be started
        QString library;
        MonoApi api {};
        MonoDomain* domain = nullptr;
        MonoImage* system = nullptr;
        MonoImage* corlib = nullptr;
        void* realHelper = nullptr;
    };

    State& state()
    {
        static State s;
        return s;
    }

    template <typename F> bool bind(void* lib, const char* name, F& slot, QStringList& missing)
    {
        slot = reinterpret_cast<F>(dlsym(lib, name));
        if (!slot)
            missing << QString::fromLatin1(name);
        return slot != nullptr;
    }

    void* helperLoad(const char* name, int, char**, void*)
    {
        return std::strstr(name, kHelperAlias) ? static_cast<void*>(&state()) : nullptr;
    }

    void* helperSymbol(void*, const char* name, char**, void*)
    {
        if (std::strcmp(name, "set_signal") == 0)
            return reinterpret_cast<void*>(&nivraBridgeSetSignal);
        State& s = state();
        if (!s.realHelper)
            s.realHelper = dlopen("libMonoPosixHelper.so", RTLD_LAZY);
        return s.realHelper ? dlsym(s.realHelper, name) : nullptr;
    }

    void* helperClose(void*, void*)
    {
        return nullptr;
    }

    void start(State& s)
    {
        void* lib = nullptr;
        QStringList tried;
        for (const char* name : kLibraries) {
            lib = dlopen(name, RTLD_NOW | RTLD_GLOBAL);
            if (lib) {
                s.library = QString::fromLatin1(name);
                break;
            }
            tried << QString::fromLocal8Bit(dlerror());
        }
        if (!lib) {
            s.failure = QStringLiteral("The Mono runtime is not installed (%1)")
                            .arg(tried.join(QStringLiteral("; ")));
            return;
        }
        MonoApi& a = s.api;
        QStringList missing;
        bind(lib, "mono_config_parse", a.config_parse, missing);
        bind(lib, "mono_jit_init_version", a.jit_init_version, missing);
        bind(lib, "mono_get_root_domain", a.get_root_domain, missing);
        bind(lib, "mono_thread_attach", a.thread_attach, missing);
        bind(lib, "mono_thread_current", a.thread_current, missing);
        bind(lib, "mono_thread_detach", a.thread_detach, missing);
        bind(lib, "mono_assembly_load_with_partial_name", a.assembly_load_with_partial_name,
            missing);
        bind(lib, "mono_domain_assembly_open", a.domain_assembly_open, missing);
        bind(lib, "mono_assembly_get_image", a.assembly_get_image, missing);
        bind(lib, "mono_class_from_name", a.class_from_name, missing);
        bind(lib, "mono_class_get_methods", a.class_get_methods, missing);
        bind(lib, "mono_class_get_parent", a.class_get_parent, missing);
        bind(lib, "mono_class_get_name", a.class_get_name, missing);
        bind(lib, "mono_class_get_namespace", a.class_get_namespace, missing);
        bind(lib, "mono_class_get_property_from_name", a.class_get_property_from_name, missing);
        bind(lib, "mono_class_is_assignable_from", a.class_is_assignable_from, missing);
        bind(lib, "mono_class_from_mono_type", a.class_from_mono_type, missing);
        bind(lib, "mono_property_get_get_method", a.property_get_get_method, missing);
        bind(lib, "mono_property_get_set_method", a.property_get_set_method, missing);
        bind(lib, "mono_method_get_name", a.method_get_name, missing);
        bind(lib, "mono_method_get_flags", a.method_get_flags, missing);
        bind(lib, "mono_method_signature", a.method_signature, missing);
        bind(lib, "mono_method_desc_new", a.method_desc_new, missing);
        bind(lib, "mono_method_desc_search_in_class", a.method_desc_search_in_class, missing);
        bind(lib, "mono_method_desc_free", a.method_desc_free, missing);
        bind(lib, "mono_signature_get_return_type", a.signature_get_return_type, missing);
        bind(lib, "mono_signature_get_params", a.signature_get_params, missing);
        bind(lib, "mono_signature_get_param_count", a.signature_get_param_count, missing);
        bind(lib, "mono_signature_get_desc", a.signature_get_desc, missing);
        bind(lib, "mono_type_get_type", a.type_get_type, missing);
        bind(lib, "mono_type_get_name", a.type_get_name, missing);
        bind(lib, "mono_object_new", a.object_new, missing);
        bind(lib, "mono_object_get_class", a.object_get_class, missing);
        bind(lib, "mono_object_get_virtual_method", a.object_get_virtual_method, missing);
        bind(lib, "mono_object_unbox", a.object_unbox, missing);
        bind(lib, "mono_runtime_invoke", a.runtime_invoke, missing);
        bind(lib, "mono_string_new_utf16", a.string_new_utf16, missing);
        bind(lib, "mono_string_chars", a.string_chars, missing);
        bind(lib, "mono_string_length", a.string_length, missing);
        bind(lib, "mono_gchandle_new", a.gchandle_new, missing);
        bind(lib, "mono_gchandle_get_target", a.gchandle_get_target, missing);
        bind(lib, "mono_gchandle_free", a.gchandle_free, missing);
        bind(lib, "mono_free", a.free, missing);
        bind(lib, "mono_dllmap_insert", a.dllmap_insert, missing);
        bind(lib, "mono_dl_fallback_register", a.dl_fallback_register, missing);
        if (!missing.isEmpty()) {
            s.failure = QStringLiteral("%1 lacks %2").arg(s.library, missing.join(u", "));
            return;
        }

        // Measured on Mono 6.8: under its default hybrid suspend a collection that starts inside
        // an embedding call (mono_string_new_utf16) aborts, "Cannot transition thread from
        // STATE_BLOCKING with DO_BLOCKING". Preemptive suspend, Mono's classic mode, stops our
        // threads by signal wherever they are. Read once, when the runtime starts.
        setenv("MONO_THREADS_SUSPEND", "preemptive", 1);
        // A crash of Mono's would leave mono_crash.*.json in whatever folder the program was
        // started from (a source tree, a shop's folder); its report still goes to standard
        // error. Mono reads only whether the variable is set.
        setenv("MONO_CRASH_NOFILE", "1", 0);
        a.config_parse(nullptr);
        // Mono 6.8's SerialPort.Open() sets DTR and RTS, which a pseudo-terminal refuses with
        // ENOTTY (newer Mono takes that as "no modem lines"): route that one call to ours.
        a.dl_fallback_register(&helperLoad, &helperSymbol, &helperClose, nullptr);
        a.dllmap_insert(nullptr, kMonoHelper, "set_signal", kHelperAlias, "set_signal");
        s.domain = a.jit_init_version("nivra-bridge", "v4.0.30319");
        if (!s.domain) {
            s.failure = QStringLiteral("The Mono runtime (%1) did not start").arg(s.library);
            return;
        }
        int status = 0;
        // Measured on Mono 6.8: opening "System.dll" by file name fails; by partial name it loads.
        MonoAssembly* system = a.assembly_load_with_partial_name("System", &status);
        MonoAssembly* corlib = a.assembly_load_with_partial_name("mscorlib", &status);
        if (!system || !corlib) {
            s.failure = QStringLiteral("The Mono runtime (%1) could not load the System assembly")
                            .arg(s.library);
            return;
        }
        s.system = a.assembly_get_image(system);
        s.corlib = a.assembly_get_image(corlib);
    }

    // Detaches a thread other than the runtime's first when it ends, so Mono forgets it.
    struct Attachment {
        bool attached = false;
        bool owner = false;
        ~Attachment()
        {
            State& s = state();
            if (attached && !owner && s.failure.isEmpty())
                if (MonoThread* t = s.api.thread_current())
                    s.api.thread_detach(t);
        }
    };

} // namespace

const MonoApi& runtime()
{
    State& s = state();
    static thread_local Attachment attachment;
    bool started = false;
    std::call_once(s.once, [&] {
        start(s);
        started = true;
    });
    if (!s.failure.isEmpty())
        throw SdkError(ErrInvalidArgument, s.failure);
    if (!attachment.attached) {
        s.api.thread_attach(s.domain);
        attachment.attached = true;
        attachment.owner = started;
    }
    return s.api;
}

MonoDomain* domain()
{
    runtime();
    return state().domain;
}

QString runtimeLibrary()
{
    return state().library;
}

MonoImage* systemImage()
{
    runtime();
    return state().system;
}

MonoImage* corlibImage()
{
    runtime();
    return state().corlib;
}

MonoString* toMono(const QString& s)
{
    return runtime().string_new_utf16(
        domain(), reinterpret_cast<const char16_t*>(s.utf16()), int32_t(s.size()));
}

QString fromMono(MonoString* s)
{
    if (!s)
        return {};
    const MonoApi& a = runtime();
    return QString(reinterpret_cast<const QChar*>(a.string_chars(s)), a.string_length(s));
}

extern "C" int nivraBridgeSetSignal(int fd, int signal, int value)
{
    // Mono's SerialSignal values: Cd 1, Cts 2, Dsr 4, Dtr 8, Rts 16.
    int expected = 0;
    switch (signal) {
    case 1:
        expected = TIOCM_CAR;
        break;
    case 2:
        expected = TIOCM_CTS;
        break;
    case 4:
        expected = TIOCM_DSR;
        break;
    case 8:
        expected = TIOCM_DTR;
        break;
    case 16:
        expected = TIOCM_RTS;
        break;
    default:
        return -1;
    }
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) == -1)
        return errno == EINVAL || errno == ENOTTY ? 1 : -1;
    if (((lines & expected) != 0) == (value != 0))
        return 1;
    lines = value ? lines | expected : lines & ~expected;
    return ioctl(fd, TIOCMSET, &lines) == -1 ? -1 : 1;
}

} // namespace sdk::bridge
