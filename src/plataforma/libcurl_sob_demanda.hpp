#pragma once
// A libcurl carregada (dlopen) no primeiro pedido HTTP, e não ao começar o programa: ligada ao
// executável, ela e a dúzia de bibliotecas que traz (TLS, LDAP, SSH...) custavam 15 a 20 ms a cada
// início, para servir só ao cliente do Vastel e ao atualizador. O cabeçalho da libcurl vale pelos
// tipos e pelas constantes; as funções vêm daqui.
#include <curl/curl.h>

#include <expected>
#include <string>

namespace uvo::plataforma {

// As funções da libcurl que o programa usa, com os nomes sem o prefixo "curl_".
struct Libcurl {
    decltype(&::curl_easy_init) easy_init = nullptr;
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_set) url_set = nullptr;
    decltype(&::curl_url_get) url_get = nullptr;
    decltype(&::curl_url_cleanup) url_cleanup = nullptr;
    decltype(&::curl_free) free = nullptr;
};

// A libcurl do sistema, aberta e iniciada (curl_global_init) na primeira chamada, uma vez por
// processo, de qualquer thread. Sem a biblioteca ou sem uma das funções, o erro é
// "não deu para carregar a libcurl: <motivo>", o mesmo a cada chamada.
const std::expected<Libcurl, std::string>& libcurl();

// O carregamento de `libcurl()` a partir de outro arquivo, sem guardar o resultado: os testes pedem
// um que não existe, ou um sem as funções.
std::expected<Libcurl, std::string> carregar_libcurl(const char* arquivo);

}  // namespace uvo::plataforma
