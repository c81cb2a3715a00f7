// Serviço de Segredos pela libsecret, carregada com dlopen só quando o cofre é usado: ligar a
// libsecret (e a GLib) ao executável custaria alguns milissegundos a cada execução da ferramenta.
#include <dlfcn.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "comum/erro.hpp"
#include "comum/texto.hpp"
#include "segredo/cofre.hpp"

namespace uvo::segredo {

namespace {

// Table of the functions that libsecret() looks up at run time. decltype only reads each type from
// the headers, so naming a function here creates no link dependency. Callers must test ok before
// using a pointer: it is true only when all the lookups succeeded.
struct Libsecret {
    bool ok = false;
    decltype(&secret_password_search_sync) search_sync = nullptr;
    decltype(&secret_retrievable_get_attributes) get_attributes = nullptr;
    decltype(&secret_retrievable_retrieve_secret_sync) retrieve_secret_sync = nullptr;
    decltype(&secret_value_get) value_get = nullptr;
    decltype(&secret_value_new) value_new = nullptr;
    decltype(&secret_value_unref) value_unref = nullptr;
    decltype(&secret_password_store_binary_sync) store_binary_sync = nullptr;
    decltype(&secret_password_clear_sync) clear_sync = nullptr;
    decltype(&g_hash_table_lookup) hash_lookup = nullptr;
    decltype(&g_hash_table_unref) hash_unref = nullptr;
    decltype(&g_list_free_full) list_free_full = nullptr;
    decltype(&g_object_unref) object_unref = nullptr;
    decltype(&g_error_free) error_free = nullptr;
    decltype(&g_bus_get_sync) bus_get_sync = nullptr;
    decltype(&g_dbus_connection_call_sync) call_sync = nullptr;
    decltype(&g_variant_new) variant_new = nullptr;
    decltype(&g_variant_get) variant_get = nullptr;
    decltype(&g_variant_unref) variant_unref = nullptr;
    decltype(&g_strfreev) strfreev = nullptr;
};

// F is deduced from the field, so the address from dlsym is cast to the exact signature in the
// header. A missing symbol returns false, which ends the && chain in libsecret().
template <class F>
bool achar(void* h, const char* nome, F& f) {
    f = reinterpret_cast<F>(::dlsym(h, nome));
    return f != nullptr;
}

const Libsecret& libsecret() {
    // The load is tried once per process, and call_once makes concurrent first callers wait for
    // it. A failed load is not retried, because the lambda returns normally and uses up the flag.
    // The handle is never closed, so the pointers stay valid.
    static Libsecret l;
    static std::once_flag uma_vez;
    std::call_once(uma_vez, [] {
        // RTLD_NOW makes unresolved symbols fail here, as a null handle, instead of during a later
        // call.
        void* h = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!h) return;
        // dlsym on a handle also searches the library's dependencies, so the g_ functions need no
        // dlopen of their own. At the first missing name the remaining pointers stay null and ok
        // stays false.
        l.ok = achar(h, "secret_password_search_sync", l.search_sync) &&
               achar(h, "secret_retrievable_get_attributes", l.get_attributes) &&
               achar(h, "secret_retrievable_retrieve_secret_sync", l.retrieve_secret_sync) &&
               achar(h, "secret_value_get", l.value_get) && achar(h, "secret_value_new", l.value_new) &&
               achar(h, "secret_value_unref", l.value_unref) &&
               achar(h, "secret_password_store_binary_sync", l.store_binary_sync) &&
               achar(h, "secret_password_clear_sync", l.clear_sync) &&
               achar(h, "g_hash_table_lookup", l.hash_lookup) && achar(h, "g_hash_table_unref", l.hash_unref) &&
               achar(h, "g_list_free_full", l.list_free_full) && achar(h, "g_object_unref", l.object_unref) &&
               achar(h, "g_error_free", l.error_free) && achar(h, "g_bus_get_sync", l.bus_get_sync) &&
               achar(h, "g_dbus_connection_call_sync", l.call_sync) && achar(h, "g_variant_new", l.variant_new) &&
               achar(h, "g_variant_get", l.variant_get) && achar(h, "g_variant_unref", l.variant_unref) &&
               achar(h, "g_strfreev", l.strfreev);
    });
    return l;
}

// Esquema das entradas: o alvo identifica; o usuário vai junto como atributo (não é segredo).
const SecretSchema* esquema() {
    // Static because callers get its address. With SECRET_SCHEMA_NONE the schema name takes part
    // in the matching, so renaming it would hide the entries already stored.
    static const SecretSchema s = {
        "br.uvo.p3.Credencial",
        SECRET_SCHEMA_NONE,
        {{"alvo", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"usuario", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// Há barramento configurado? Sem isto a GLib tentaria autolançar um (dbus-launch).
bool barramento_configurado() {
    // An address that is set counts without being tried; an empty one counts as unset and falls to
    // the socket test.
    if (const char* e = std::getenv("DBUS_SESSION_BUS_ADDRESS"); e && *e) return true;
    if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) {
        struct stat st {};
        std::string sock = std::string(r) + "/bus";
        if (::stat(sock.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
    }
    return false;
}

// Takes ownership of e: the message is copied into t before the error is freed, and the caller
// must not touch e afterwards.
std::string texto_do_gerror(const Libsecret& l, GError* e) {
    std::string t = e && e->message ? motivo_em_portugues(utf8_com_perdas(e->message)) : "erro desconhecido";
    if (e) l.error_free(e);
    return t;
}

}  // namespace

bool servico_de_segredos_responde(int prazo_ms) {
    // The cheapest test comes first: without a bus the library is not even loaded. A failure at
    // any stage means false.
    if (!barramento_configurado()) return false;
    const auto& l = libsecret();
    if (!l.ok) return false;
    GError* erro = nullptr;
    GDBusConnection* bus = l.bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &erro);
    if (!bus) {
        if (erro) l.error_free(erro);
        return false;
    }
    // The variant from variant_new is floating and call_sync consumes it, so on this path only the
    // reply has to be released.
    bool responde = false;
    // Só conta um serviço que está de pé (dono do nome): um que o barramento apenas sabe iniciar pode
    // nem subir, ou subir trancado pedindo senha numa sessão sem quem responda.
    GVariant* r = l.call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "NameHasOwner", l.variant_new("(s)", "org.freedesktop.secrets"), nullptr,
                              G_DBUS_CALL_FLAGS_NO_AUTO_START, prazo_ms, nullptr, &erro);
    if (r) {
        // The "b" format writes a gboolean, which is the size of an int; a C++ bool would be too
        // small to receive it.
        gboolean tem = FALSE;
        l.variant_get(r, "(b)", &tem);
        l.variant_unref(r);
        responde = tem;
    } else if (erro) {
        l.error_free(erro);
        erro = nullptr;
    }
    l.object_unref(bus);
    return responde;
}

namespace servico_de_segredos {

std::optional<CredencialDoCofre> ler(std::string_view alvo) {
    const auto& l = libsecret();
    if (!l.ok) return std::nullopt;
    std::string a(alvo);
    GError* erro = nullptr;
    // Without SECRET_SEARCH_ALL the search returns the first match, so reading the head of the
    // list is enough. The final nullptr ends the attribute pairs.
    GList* itens = l.search_sync(esquema(), static_cast<SecretSearchFlags>(SECRET_SEARCH_LOAD_SECRETS | SECRET_SEARCH_UNLOCK),
                                 nullptr, &erro, "alvo", a.c_str(), nullptr);
    if (erro) l.error_free(erro);
    if (!itens) return std::nullopt;
    std::optional<CredencialDoCofre> r;
    auto* item = static_cast<SecretRetrievable*>(itens->data);
    // GLib expects an error pointer to be null on entry, and the search may have left a freed one
    // here.
    erro = nullptr;
    SecretValue* valor = l.retrieve_secret_sync(item, nullptr, &erro);
    if (erro) l.error_free(erro);
    if (valor) {
        gsize n = 0;
        const gchar* bytes = l.value_get(valor, &n);
        // Built from the length, so zero bytes inside the secret are kept and reach the validity
        // test.
        std::string segredo(bytes ? bytes : "", bytes ? n : 0);
        // An empty or non-UTF-8 secret is reported like a missing entry.
        if (!segredo.empty() && utf8_valido(segredo)) {
            CredencialDoCofre c;
            c.segredo = std::move(segredo);
            if (GHashTable* attrs = l.get_attributes(item)) {
                // The string belongs to the table, so it has to be read before hash_unref.
                if (auto* u = static_cast<const char*>(l.hash_lookup(attrs, "usuario"))) c.usuario = utf8_com_perdas(u);
                l.hash_unref(attrs);
            }
            r = std::move(c);
        }
        l.value_unref(valor);
    }
    // Releases the list and its items together, so item must not be used past this point.
    l.list_free_full(itens, l.object_unref);
    return r;
}

std::expected<void, std::string> guardar(std::string_view alvo, std::string_view usuario, std::string_view segredo) {
    const auto& l = libsecret();
    if (!l.ok) return std::unexpected(std::string("não deu para guardar no Cofre do sistema (libsecret indisponível)"));
    std::string a(alvo), u = utf8_com_perdas(usuario), rotulo = "UVO: " + std::string(alvo);
    // A entrada anterior do mesmo alvo sai antes: o usuário é atributo, e trocaria a identidade do item.
    GError* erro = nullptr;
    // The result of the removal is ignored: having nothing to remove is normal, and the store
    // below decides success.
    l.clear_sync(esquema(), nullptr, &erro, "alvo", a.c_str(), nullptr);
    if (erro) l.error_free(erro);
    erro = nullptr;
    // The explicit size lets segredo be a view with no terminator, and matches the read by length
    // in ler.
    SecretValue* valor = l.value_new(segredo.data(), static_cast<gssize>(segredo.size()), "application/octet-stream");
    gboolean ok = l.store_binary_sync(esquema(), SECRET_COLLECTION_DEFAULT, rotulo.c_str(), valor, nullptr, &erro,
                                      "alvo", a.c_str(), "usuario", u.c_str(), nullptr);
    // The reference is dropped before the result is tested, so both outcomes release it.
    l.value_unref(valor);
    if (!ok) return std::unexpected("não deu para guardar no Cofre do sistema (" + texto_do_gerror(l, erro) + ")");
    if (erro) l.error_free(erro);
    return {};
}

void apagar(std::string_view alvo) {
    const auto& l = libsecret();
    if (!l.ok) return;
    std::string a(alvo);
    GError* erro = nullptr;
    // Matches on alvo alone, so the entry goes whatever its usuario is. Failures are not reported
    // to the caller.
    l.clear_sync(esquema(), nullptr, &erro, "alvo", a.c_str(), nullptr);
    if (erro) l.error_free(erro);
}

}  // namespace servico_de_segredos

}  // namespace uvo::segredo
