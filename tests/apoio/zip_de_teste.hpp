#pragma once
// Um zip montado no teste com a libzip, parte por parte (só cabeçalho).
#include <filesystem>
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

}  // namespace uvo::teste
