/*
 * Saves pasted images as new files in a folder and deletes the old ones by age. Saving goes
 * through the checks of size and declared type, then creates the folders, then tries names until
 * one is free, and gives back the path as text. Cleaning walks the folder on its own and reports
 * nothing. The two share just the folder on disk, so neither needs the other to run first.
 */
#include "lib/abas/abas.hpp"

#include <array>
#include <system_error>

#include "comum/arquivo.hpp"
#include "comum/pastas.hpp"
#include "comum/tempo.hpp"
#include "plataforma/arquivo_novo.hpp"

namespace uvo::abas {

namespace fs = std::filesystem;

fs::path pasta_de_imagens() { return caminho_da_pasta_de_trabalho() / "imagens"; }

namespace {

// The declared type decides the extension, by exact comparison: "IMAGE/PNG" or "image/png; q=1"
// finds nothing and the image is refused.
std::optional<std::string_view> extensao_do_tipo(std::string_view tipo) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> tabela{{
        {"image/png", "png"},
        {"image/jpeg", "jpg"},
        {"image/gif", "gif"},
        {"image/webp", "webp"},
    }};
    for (const auto& [t, e] : tabela)
        if (t == tipo) return e;
    return std::nullopt;
}

// Cabeçalho legível: só ASCII visível e tab; qualquer outro byte faz dele o texto vazio.
std::string_view tipo_legivel(std::optional<std::string_view> tipo) {
    // A missing header and an unreadable one both become empty text, which isn't in the table. The
    // refusal message therefore doesn't repeat strange bytes.
    if (!tipo) return {};
    for (unsigned char c : *tipo)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return {};
    return *tipo;
}

}  // namespace

std::expected<std::string, std::string> salvar_imagem(bool veio_json, std::string_view bytes,
                                                      std::optional<std::string_view> tipo, const fs::path& pasta) {
    if (veio_json) return std::unexpected("esperava os bytes da imagem");
    if (bytes.empty() || bytes.size() > maximo_da_imagem) return std::unexpected("imagem vazia ou maior que 20 MB");
    std::string_view t = tipo_legivel(tipo);
    auto ext = extensao_do_tipo(t);
    if (!ext) return std::unexpected("o claude não aceita imagem " + std::string(t) + ": use PNG, JPG, GIF ou WebP");
    // A pasta de trabalho é privada (0700, do usuário); a de imagens também.
    if (pasta.parent_path() == caminho_da_pasta_de_trabalho()) {
        if (auto r = pasta_de_trabalho(); !r) return std::unexpected(r.error());
    }
    if (auto r = criar_pastas(pasta); !r) return std::unexpected(r.error());
    const std::string base = "colada-" + std::to_string(agora_ms());
    for (unsigned n = 1;; ++n) {
        fs::path arquivo = pasta / (base + (n == 1 ? "" : "-" + std::to_string(n)) + "." + std::string(*ext));
        // Creating the file is itself the test for a free name, with no separate check before it.
        // If "colada-1700000000000.png" is taken, the next try is "colada-1700000000000-2.png".
        auto r = plataforma::criar_arquivo_novo(arquivo, bytes);
        if (!r) return std::unexpected(r.error());
        if (*r == plataforma::Criacao::criado) return caminho_como_texto(arquivo);
        if (n >= 1000) return std::unexpected("não deu para achar um nome livre para a imagem em " + caminho_como_texto(pasta));
    }
}

void limpar_imagens(const fs::path& pasta, std::chrono::seconds idade) {
    std::error_code ec;
    fs::directory_iterator it(pasta, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const auto& entrada = *it;
        // A separate error for each entry: a file that vanishes or can't be read is skipped, while
        // an error in ec, from the walk itself, ends the cleaning.
        std::error_code e2;
        // Doesn't follow links: a link to a folder isn't treated as a folder, and fs::remove would
        // delete the link, not its target.
        if (entrada.symlink_status(e2).type() == fs::file_type::directory || e2) continue;
        auto quando = entrada.last_write_time(e2);
        if (e2) continue;
        auto agora = fs::file_time_type::clock::now();
        // A date in the future, as after the clock is set back, keeps the file.
        if (quando > agora) continue;
        // A file exactly at the limit stays; it has to be older.
        if (agora - quando <= idade) continue;
        fs::remove(entrada.path(), e2);
    }
}

}  // namespace uvo::abas
