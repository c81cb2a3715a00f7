#pragma once
// Um zip montado no teste com a libzip, parte por parte (só cabeçalho).
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <zip.h>

namespace uvo::teste {

inline void montar_zip(const std::filesystem::path& caminho, const std::vector<std::pair<std::string, std::string>>& partes) {
    int erro = 0;
    zip_t* z = zip_open(caminho.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
    ASSERT_NE(z, nullptr);
    for (const auto& [nome, dados] : partes) {
        zip_source_t* s = zip_source_buffer(z, dados.data(), dados.size(), 0);
        zip_int64_t i = zip_file_add(z, nome.c_str(), s, ZIP_FL_OVERWRITE);
        // Partes grandes (dezenas de MB repetitivos) com a compressão mais rápida: o teste não espera
        // segundos por cada uma e o arquivo continua pequeno.
        if (i >= 0 && dados.size() > (8u << 20)) zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 1);
    }
    ASSERT_EQ(zip_close(z), 0);
}

// Uma parte escrita aos pedaços enquanto o zip é gravado: `pedaco(n, saida)` acrescenta à saída o
// pedaço n (0, 1, 2, …) e devolve falso quando não há mais. Centenas de MB sem nunca estarem
// inteiros na memória do teste.
using Pedacos = std::function<bool(std::size_t n, std::string& saida)>;

namespace detalhe {

struct ParteGerada {
    Pedacos pedaco;
    std::size_t n = 0;
    std::string buf;
    std::size_t pos = 0;
    bool fim = false;
};

inline zip_int64_t gerar(void* u, void* dados, zip_uint64_t tamanho, zip_source_cmd_t cmd) {
    auto* p = static_cast<ParteGerada*>(u);
    switch (cmd) {
        case ZIP_SOURCE_OPEN:
            p->n = 0, p->buf.clear(), p->pos = 0, p->fim = false;
            return 0;
        case ZIP_SOURCE_READ: {
            while (p->pos >= p->buf.size() && !p->fim) {
                p->buf.clear();
                p->pos = 0;
                p->fim = !p->pedaco(p->n++, p->buf);
            }
            const std::size_t k = std::min<std::size_t>(tamanho, p->buf.size() - p->pos);
            std::memcpy(dados, p->buf.data() + p->pos, k);
            p->pos += k;
            return static_cast<zip_int64_t>(k);
        }
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_STAT: {
            zip_stat_init(static_cast<zip_stat_t*>(dados));
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR: {
            auto* e = static_cast<int*>(dados);
            e[0] = ZIP_ER_INTERNAL, e[1] = 0;
            return 2 * sizeof(int);
        }
        case ZIP_SOURCE_FREE: delete p; return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default: return -1;
    }
}

}  // namespace detalhe

// O zip com as partes prontas e as geradas aos pedaços (estas com a compressão mais rápida), na ordem.
inline void montar_zip_gerado(const std::filesystem::path& caminho, const std::vector<std::pair<std::string, std::string>>& prontas,
                              const std::vector<std::pair<std::string, Pedacos>>& geradas) {
    int erro = 0;
    zip_t* z = zip_open(caminho.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
    ASSERT_NE(z, nullptr);
    for (const auto& [nome, dados] : prontas)
        ASSERT_GE(zip_file_add(z, nome.c_str(), zip_source_buffer(z, dados.data(), dados.size(), 0), ZIP_FL_OVERWRITE), 0);
    for (const auto& [nome, pedaco] : geradas) {
        zip_source_t* s = zip_source_function(z, detalhe::gerar, new detalhe::ParteGerada{pedaco});
        ASSERT_NE(s, nullptr);
        zip_int64_t i = zip_file_add(z, nome.c_str(), s, ZIP_FL_OVERWRITE);
        ASSERT_GE(i, 0);
        zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 1);
    }
    ASSERT_EQ(zip_close(z), 0);
}

}  // namespace uvo::teste
