/*
 * Connects page commands to the desktop: holding off suspend, opening links and listing copied
 * files. Each `cmd_` function reads its arguments, calls the plain function that does the work and
 * turns the result into an answer or an error. The suspend request is the only state kept between
 * calls; it lives in one program-wide `ManterAcordado` behind its mutex. Links are trimmed and
 * checked before a process is started for them.
 */
#include "lib/aplicacao/mesa.hpp"

#include <cerrno>

#include "comum/erro.hpp"
#include "comum/pastas.hpp"
#include "comum/registro.hpp"
#include "comum/texto.hpp"
#include "lib/localizador/localizador.hpp"
#include "lib/aplicacao/argumentos.hpp"
#include "plataforma/area_de_transferencia.hpp"
#include "plataforma/energia.hpp"

namespace uvo::aplicacao {

namespace {

// Próximo ponto de código de um UTF-8 válido (o texto veio de JSON).
char32_t proximo_caractere(std::string_view s, std::size_t& i) {
    // The lead byte gives the length and the remaining bytes add six bits each: C3 A9 has length
    // 2, gives 3 from the lead, then (3 << 6) | 0x29 = 0xE9. `i` advances by the whole length, so
    // the next call starts on a lead byte.
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += static_cast<std::size_t>(n);
    return cp;
}

// UTF-8 is checked before the loop because `proximo_caractere` trusts the lead byte for its
// length. Decoding whole characters lets the loop catch Unicode spaces and the controls 0x80 to
// 0x9F, which take several bytes.
bool link_aceito(std::string_view url) {
    if (!url.starts_with("https://") && !url.starts_with("http://")) return false;
    if (!utf8_valido(url)) return false;
    for (std::size_t i = 0; i < url.size();) {
        char32_t c = proximo_caractere(url, i);
        if (c == '"' || eh_espaco_unicode(c)) return false;
        // Controles não fazem parte de um link; o xdg-open os passaria adiante.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    }
    return true;
}

}  // namespace

ManterAcordado::ManterAcordado(Inibir inibir) : inibir_(std::move(inibir)) {}

std::expected<void, std::string> ManterAcordado::pedir(const std::optional<std::string>& motivo) {
    // Carries the outcome out of the locked block, so the log is written without holding the
    // mutex.
    std::optional<std::string> falha;
    {
        std::lock_guard lk(trava_);
        // Since the old request is released first, a refused new one leaves nothing active; the
        // earlier one is not restored.
        ativo_.reset();  // o anterior sai antes de o novo entrar
        if (motivo) {
            auto r = inibir_(*motivo);
            if (r)
                ativo_ = std::move(*r);
            else
                falha = "o sistema recusou o pedido de energia: " + r.error();
        }
    }
    if (falha)
        (void)escrever_registro("energia: " + *falha);
    else if (!motivo)
        (void)escrever_registro("energia: o sistema volta a suspender normalmente");
    else
        (void)escrever_registro("energia: o sistema não suspende (" + *motivo + ")");
    if (falha) return std::unexpected(*falha);
    return {};
}

// Waits while `pedir` is inside the system request, since that call runs under the same mutex.
bool ManterAcordado::ativo() const {
    std::lock_guard lk(trava_);
    return ativo_.has_value();
}

// Created on the first call, and C++ guarantees one initialization even if threads race for it.
// Callers share this object, which is what keeps the program to one request at a time.
ManterAcordado& energia_do_programa() {
    static ManterAcordado m([](std::string_view motivo) { return plataforma::inibir_suspensao(motivo); });
    return m;
}

std::expected<void, std::string> abrir_no_navegador(std::string_view url, const std::filesystem::path& abridor) {
    // `link` is a view into `url`, so it is copied into a string when it becomes an argument.
    std::string_view link = aparar(url);
    if (!link_aceito(link)) return std::unexpected(std::string("só links http e https abrem no navegador"));
    plataforma::Comando cmd;
    if (!abridor.empty()) {
        cmd.programa = abridor;
    } else if (auto xdg = localizador::achar_no_path("xdg-open")) {
        cmd.programa = *xdg;
    } else {
        // A missing xdg-open is reported with the system's text for "no such file".
        return std::unexpected(texto_do_erro(ENOENT));
    }
    cmd.argumentos = {std::string(link)};
    // Sessão própria: o navegador que o xdg-open deixa de pé não é filho do nosso grupo.
    cmd.nova_sessao = true;
    auto p = plataforma::Processo::iniciar(cmd);
    // Success means only that the opener started; if it fails later, the caller is not told.
    if (!p) return std::unexpected(p.error());
    // Não espera: soltar o processo deixa uma thread colher o fim dele.
    return {};
}

std::vector<std::string> lista_do_ambiente(std::string_view texto) {
    std::vector<std::string> lista;
    std::size_t inicio = 0;
    // `<=` lets the loop see the piece after a final ';', which is empty and dropped; `fim + 1`
    // then passes the size and ends it. " a ;;b" gives "a" and "b", and empty text gives an empty
    // list.
    while (inicio <= texto.size()) {
        std::size_t fim = texto.find(';', inicio);
        if (fim == std::string_view::npos) fim = texto.size();
        std::string_view pedaco = aparar(texto.substr(inicio, fim - inicio));
        if (!pedaco.empty()) lista.emplace_back(pedaco);
        inicio = fim + 1;
    }
    return lista;
}

std::vector<std::string> arquivos_copiados() {
    // Presence decides, not content: a variable holding just ";" gives an empty list and the
    // clipboard is not read.
    if (auto v = texto_do_ambiente("UVO_P3_ARQUIVOS_COPIADOS")) return lista_do_ambiente(*v);
    return plataforma::arquivos_na_area_de_transferencia();
}

Resultado cmd_manter_acordado(Aplicacao&, const plataforma::Chamada& c) {
    // Two levels: the outer one fails when the argument cannot be read, the inner one is empty
    // when no reason came, which `pedir` takes as a release.
    auto motivo = Argumentos(c).texto_opcional("motivo");
    if (!motivo) return std::unexpected(motivo.error());
    if (auto r = energia_do_programa().pedir(*motivo); !r) return std::unexpected(r.error());
    return nulo();
}

Resultado cmd_abrir_no_navegador(Aplicacao&, const plataforma::Chamada& c) {
    auto url = Argumentos(c).texto("url");
    if (!url) return std::unexpected(url.error());
    // Leaves `abridor` at its empty default, so the page cannot choose the program that runs.
    if (auto r = abrir_no_navegador(*url); !r) return std::unexpected(r.error());
    return nulo();
}

Resultado cmd_arquivos_copiados(Aplicacao&, const plataforma::Chamada&) {
    // Starts as an array, so with no files copied the page gets `[]` and not null.
    Json lista = Json::array();
    for (auto& p : arquivos_copiados()) lista.push_back(std::move(p));
    return valor(lista);
}

}  // namespace uvo::aplicacao
