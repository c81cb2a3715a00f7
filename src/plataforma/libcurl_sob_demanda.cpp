#include "plataforma/libcurl_sob_demanda.hpp"

#include <dlfcn.h>

#include "comum/erro.hpp"

#include <memory>
#include <type_traits>

namespace uvo::plataforma {

namespace {

struct FecharBiblioteca {
    void operator()(void* h) const { ::dlclose(h); }
};
using Biblioteca = std::unique_ptr<void, FecharBiblioteca>;

std::string motivo_do_carregador() {
    const char* e = ::dlerror();
    return e ? motivo_em_portugues(e) : "erro desconhecido do carregador";
}

}  // namespace

std::expected<Libcurl, std::string> carregar_libcurl(const char* arquivo) {
    auto falha = [](const std::string& motivo) {
        return std::unexpected("não deu para carregar a libcurl: " + motivo);
    };
    Biblioteca h(::dlopen(arquivo, RTLD_NOW | RTLD_LOCAL));
    if (!h) return falha(motivo_do_carregador());
    Libcurl l;
    std::string faltou;
    auto achar = [&](const char* nome, auto& f) {
        if (!faltou.empty()) return;
        ::dlerror();
        f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(::dlsym(h.get(), nome));
        if (!f) faltou = motivo_do_carregador();
    };
    decltype(&::curl_global_init) global_init = nullptr;
    achar("curl_global_init", global_init);
    achar("curl_easy_init", l.easy_init);
    achar("curl_easy_setopt", l.easy_setopt);
    achar("curl_easy_getinfo", l.easy_getinfo);
    achar("curl_easy_perform", l.easy_perform);
    achar("curl_easy_cleanup", l.easy_cleanup);
    achar("curl_easy_strerror", l.easy_strerror);
    achar("curl_slist_append", l.slist_append);
    achar("curl_slist_free_all", l.slist_free_all);
    achar("curl_url", l.url);
    achar("curl_url_set", l.url_set);
    achar("curl_url_get", l.url_get);
    achar("curl_url_cleanup", l.url_cleanup);
    achar("curl_free", l.free);
    if (!faltou.empty()) return falha(faltou);
    // Fica carregada até o fim do processo: a libcurl não se descarrega com segurança.
    h.release();
    // Antes do primeiro agente, e numa thread só: `libcurl()` carrega uma vez só.
    if (CURLcode c = global_init(CURL_GLOBAL_DEFAULT); c != CURLE_OK) return falha(l.easy_strerror(c));
    return l;
}

const std::expected<Libcurl, std::string>& libcurl() {
    // A inicialização de um estático local corre uma vez só, e as outras threads esperam por ela.
    static const std::expected<Libcurl, std::string> l = carregar_libcurl("libcurl.so.4");
    return l;
}

}  // namespace uvo::plataforma
