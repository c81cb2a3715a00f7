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
        zip_file_add(z, nome.c_str(), s, ZIP_FL_OVERWRITE);
    }
    ASSERT_EQ(zip_close(z), 0);
}

}  // namespace uvo::teste
