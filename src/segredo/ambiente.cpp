/*
 * Reads and rewrites KEY=value lines in the user's environment.d file, and takes a pair of access
 * values from it with the process environment as fallback. Reading loads the whole file, scans it
 * line by line, strips quotes and cleans the text. Writing holds one mutex from the read to the
 * replacement, copies the lines it doesn't own, appends the new assignments and swaps the file
 * once. An unreadable file counts as having no value when reading, but stops a write.
 */
#include "segredo/ambiente.hpp"

#include <cctype>
#include <mutex>

#include "comum/arquivo.hpp"
#include "comum/estado_lido.hpp"
#include "comum/pastas.hpp"
#include "comum/texto.hpp"

namespace uvo::segredo {

namespace {

// Trims '\r' too, so files with CRLF line ends give the same names and values. The callers have
// already split on '\n'.
std::string_view aparar_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Tira um par de aspas em volta, como o gerador do environment.d faz.
std::string sem_aspas(std::string_view v) {
    // Inside single quotes a backslash is plain text, so nothing is unescaped. The size check
    // keeps a lone quote from counting as both ends.
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return std::string(v.substr(1, v.size() - 2));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        std::string r;
        auto dentro = v.substr(1, v.size() - 2);
        for (std::size_t i = 0; i < dentro.size(); ++i) {
            char c = dentro[i];
            // Only these four characters lose their backslash: a\$b becomes a$b, while a\nb keeps
            // both characters. A backslash in the last position stays as it is.
            if (c == '\\' && i + 1 < dentro.size() &&
                (dentro[i + 1] == '"' || dentro[i + 1] == '\\' || dentro[i + 1] == '$' || dentro[i + 1] == '`')) {
                r += dentro[++i];
                continue;
            }
            r += c;
        }
        return r;
    }
    return std::string(v);
}

std::optional<std::string> do_processo(const char* nome) {
    auto v = texto_do_ambiente(nome);
    // A blank value counts as absent, but a value that passes is returned untrimmed.
    if (!v || aparar(*v).empty()) return std::nullopt;
    return v;
}

// O valor como o gerenciador da sessão o lê de volta: cru quando não tem nada especial; senão entre
// aspas duplas, com \\ \" \$ e \` escapados (sem isso um '$' seria expandido).
std::string valor_para_o_arquivo(std::string_view v) {
    // An empty value is not written raw; it comes out as "". Bytes from 0x80 up don't force
    // quotes, so accented UTF-8 text can stay raw. The loop reads unsigned char because isalnum
    // has undefined behaviour on negative values other than EOF. Example: a b$1 is written as "a
    // b\$1", and sem_aspas turns it back into a b$1.
    bool cru = !v.empty();
    for (unsigned char c : v)
        if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '/' || c == ':' || c == '+' || c == '@' ||
              c == ',' || c >= 0x80))
            cru = false;
    if (cru) return std::string(v);
    std::string r = "\"";
    for (char c : v) {
        if (c == '"' || c == '\\' || c == '$' || c == '`') r += '\\';
        r += c;
    }
    r += '"';
    return r;
}

}  // namespace

std::filesystem::path arquivo_do_ambiente_do_usuario() {
    // environment.d sits beside the program's own configuration folder, hence the step up to the
    // parent.
    return pasta_de_configuracao().parent_path() / "environment.d" / "60-uvo-p3.conf";
}

namespace {

// O conteúdo do arquivo; nada quando falta ou não se lê (isso é dito uma vez à janela: o arquivo
// fica como está, e uma gravação por cima dele é recusada).
std::optional<std::string> conteudo_do_arquivo(const std::filesystem::path& arquivo) {
    auto conteudo = ler_estado(arquivo, kTetoDoAmbiente);
    if (!conteudo) {
        // A missing file is the normal first-run state and raises no notice.
        if (!conteudo.error().nao_existe) avisar_estado({caminho_como_texto(arquivo), conteudo.error().texto, ""});
        return std::nullopt;
    }
    return std::move(*conteudo);
}

std::optional<std::string> valor_no_conteudo(std::string_view conteudo, std::string_view nome) {
    std::optional<std::string> achado;
    std::string_view resto = conteudo;
    while (!resto.empty()) {
        auto fim = resto.find('\n');
        auto linha = resto.substr(0, fim);
        // Without the npos test, fim + 1 would wrap to 0 and the last line would be read forever
        // when it has no '\n'.
        resto = fim == std::string_view::npos ? std::string_view{} : resto.substr(fim + 1);
        linha = aparar_ascii(linha);
        if (linha.empty() || linha.front() == '#') continue;
        auto igual = linha.find('=');
        if (igual == std::string_view::npos) continue;
        if (aparar_ascii(linha.substr(0, igual)) != nome) continue;
        // The scan goes on after a match, so a later assignment replaces an earlier one: A=1
        // followed by A=2 gives 2, and A=1 followed by an empty A= gives nothing.
        achado = sem_aspas(aparar_ascii(linha.substr(igual + 1)));
    }
    if (!achado) return std::nullopt;
    // The cut at NUL comes before the UTF-8 repair and the trim, so what follows the NUL can't
    // affect the result.
    if (auto nul = achado->find('\0'); nul != std::string::npos) achado->resize(nul);
    auto texto = std::string(aparar(utf8_com_perdas(*achado)));
    if (texto.empty()) return std::nullopt;
    return texto;
}

// Ler-mudar-gravar do arquivo uma vez por vez neste processo.
std::mutex& trava_do_arquivo() {
    // Built on the first call, which C++ makes thread-safe, so it doesn't depend on the order in
    // which globals are initialised.
    static std::mutex m;
    return m;
}

}  // namespace

std::optional<std::string> ler_variavel_do_usuario(std::string_view nome, const std::filesystem::path& arquivo) {
    auto conteudo = conteudo_do_arquivo(arquivo);
    if (!conteudo) return std::nullopt;
    return valor_no_conteudo(*conteudo, nome);
}

std::expected<void, std::string> gravar_variavel_do_usuario(std::string_view nome,
                                                            const std::optional<std::string>& valor,
                                                            const std::filesystem::path& arquivo) {
    // The span below points at this local, which outlives the call.
    const VariavelDoUsuario v{nome, valor};
    return gravar_variaveis_do_usuario(std::span(&v, 1), arquivo);
}

std::expected<void, std::string> gravar_variaveis_do_usuario(std::span<const VariavelDoUsuario> variaveis,
                                                             const std::filesystem::path& arquivo) {
    // An empty list is done here; falha relies on it, since it takes the first variable's name.
    if (variaveis.empty()) return {};
    auto falha = [&](const std::string& detalhe) {
        return std::unexpected("não deu para gravar a variável " + std::string(variaveis.front().nome) + " (" + detalhe +
                               ")");
    };
    std::lock_guard trava(trava_do_arquivo());
    std::string antigo;
    auto lido = ler_estado(arquivo, kTetoDoAmbiente);
    if (!lido && !lido.error().nao_existe) {
        // Não se lê: gravar por cima perderia as outras linhas da pessoa.
        avisar_estado({caminho_como_texto(arquivo), lido.error().texto, ""});
        return falha(lido.error().texto);
    }
    // When the file is missing, antigo stays empty and the rest of the function builds a new file.
    if (lido) antigo = std::move(*lido);
    // As linhas dos outros nomes ficam como estão; as destes saem.
    auto eh_de_um_deles = [&](std::string_view chave) {
        for (const auto& v : variaveis)
            if (chave == v.nome) return true;
        return false;
    };
    std::string novo;
    std::string_view resto = antigo;
    while (!resto.empty()) {
        auto fim = resto.find('\n');
        auto linha = resto.substr(0, fim);
        resto = fim == std::string_view::npos ? std::string_view{} : resto.substr(fim + 1);
        auto limpa = aparar_ascii(linha);
        auto igual = limpa.find('=');
        // Only a real assignment to one of the names is dropped. Comments, blank lines and lines
        // without '=' are kept, even when a comment mentions the name.
        if (!limpa.empty() && limpa.front() != '#' && igual != std::string_view::npos &&
            eh_de_um_deles(aparar_ascii(limpa.substr(0, igual))))
            continue;
        // Appends the untrimmed line, so its spacing survives. The '\n' is added even if the last
        // line had none, otherwise the first new assignment would be glued to it.
        novo += linha;
        novo += '\n';
    }
    bool algum_valor = false;
    for (const auto& v : variaveis) {
        // Nothing to append for a removal: the loop above has already left its old lines out.
        if (!v.valor) continue;
        algum_valor = true;
        novo += std::string(v.nome) + "=" + valor_para_o_arquivo(*v.valor) + "\n";
    }
    // Removing names that weren't there leaves the file untouched, and doesn't create one when it
    // was missing.
    if (!algum_valor && novo == antigo) return {};
    if (auto p = criar_pastas(arquivo.parent_path()); !p) return falha(p.error());
    // Uma troca só para todas: um disco cheio no meio nunca deixa um id novo com o segredo antigo.
    if (auto g = gravar_atomico(arquivo, novo); !g) return falha(g.error());
    return {};
}

std::optional<std::pair<std::string, std::string>> ler_token_de_fora(const std::filesystem::path& arquivo) {
    const auto conteudo = conteudo_do_arquivo(arquivo);
    auto ler = [&](const char* nome) -> std::optional<std::string> {
        if (conteudo)
            if (auto v = valor_no_conteudo(*conteudo, nome)) return v;
        // The fallback is decided per name, so one value may come from the file and the other from
        // the process. The file was read once above, so both lookups see the same content.
        return do_processo(nome);
    };
    auto id = ler("KOB_CF_ACCESS_ID");
    auto segredo = ler("KOB_CF_ACCESS_SECRET");
    if (!id || !segredo) return std::nullopt;
    return std::pair{std::move(*id), std::move(*segredo)};
}

}  // namespace uvo::segredo
