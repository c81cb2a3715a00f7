// A libcurl aberta no primeiro uso: o erro de quando ela falta, e a mesma biblioteca para todas as
// threads. Os pedidos de verdade por ela estão nas suítes do atualizador e do Vastel.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "plataforma/libcurl_sob_demanda.hpp"

using namespace uvo;

TEST(LibcurlSobDemanda, SemOArquivoOuSemAsFuncoesOErroDizOMotivo) {
    struct Caso {
        const char* arquivo;
        const char* motivo;
    };
    // O motivo do carregador em português, com o nome do arquivo e o da função como estão.
    for (const auto& [arquivo, motivo] :
         {Caso{"libcurl-que-nao-existe.so.4", "libcurl-que-nao-existe.so.4: a biblioteca não abre: arquivo ou pasta não existe"},
          Caso{"libc.so.6", "libc.so.6: falta a função curl_global_init"}}) {
        auto l = plataforma::carregar_libcurl(arquivo);
        ASSERT_FALSE(l.has_value()) << arquivo;
        EXPECT_TRUE(l.error().starts_with("não deu para carregar a libcurl: ")) << l.error();
        EXPECT_NE(l.error().find(motivo), std::string::npos) << l.error();
    }
}

TEST(LibcurlSobDemanda, ThreadsAoMesmoTempoRecebemAMesmaBibliotecaIniciada) {
    constexpr int n = 8;
    std::vector<const std::expected<plataforma::Libcurl, std::string>*> vistas(n);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < n; ++i) threads.emplace_back([&vistas, i] { vistas[i] = &plataforma::libcurl(); });
    }
    for (auto* v : vistas) EXPECT_EQ(v, vistas[0]);
    const auto& l = *vistas[0];
    ASSERT_TRUE(l.has_value()) << l.error();
    // As funções são as da libcurl: um endereço lido por partes.
    CURLU* u = l->url();
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(l->url_set(u, CURLUPART_URL, "https://exemplo.com.br:8443/a", 0), CURLUE_OK);
    char* host = nullptr;
    ASSERT_EQ(l->url_get(u, CURLUPART_HOST, &host, 0), CURLUE_OK);
    EXPECT_STREQ(host, "exemplo.com.br");
    l->free(host);
    l->url_cleanup(u);
}
