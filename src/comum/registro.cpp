#include "comum/registro.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "comum/arquivo.hpp"
#include "comum/erro.hpp"
#include "comum/pastas.hpp"
#include "comum/tempo.hpp"

namespace uvo {

namespace fs = std::filesystem;

namespace {

// O começo de `texto` com no máximo `n` bytes, cortado numa fronteira de caractere.
std::string_view cortar_em_caractere(std::string_view texto, std::size_t n) {
    if (texto.size() <= n) return texto;
    while (n > 0 && (static_cast<unsigned char>(texto[n]) & 0xC0) == 0x80) --n;
    return texto.substr(0, n);
}

int abrir_para_acrescentar(const fs::path& caminho) {
    return ::open(caminho.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

// Com `fd` (aberto em `caminho`) cheio para mais `bytes`: ele vira o anterior e volta aberto o
// arquivo novo. Entre processos (a ferramenta roda várias vezes ao mesmo tempo) a troca é uma só:
// quem chega depois, com a trava do mesmo arquivo, vê que o caminho já é de outro e não troca de
// novo (senão o anterior seria um arquivo quase vazio). Sem trocar, segue no mesmo.
int trocar_se_cheio(const fs::path& caminho, int fd, std::size_t bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) return fd;
    if (static_cast<std::uint64_t>(st.st_size) + bytes <= kTetoDoArquivoDeRegistro) return fd;
    if (::flock(fd, LOCK_EX) != 0) return fd;
    struct stat agora {};
    const bool o_mesmo =
        ::stat(caminho.c_str(), &agora) == 0 && agora.st_ino == st.st_ino && agora.st_dev == st.st_dev;
    const bool trocou = o_mesmo && ::rename(caminho.c_str(), caminho_do_registro_anterior(caminho).c_str()) == 0;
    (void)::flock(fd, LOCK_UN);
    if (!trocou && o_mesmo) return fd;
    const int novo = abrir_para_acrescentar(caminho);
    if (novo < 0) return fd;
    ::close(fd);
    return novo;
}

std::expected<void, std::string> acrescentar(const fs::path& caminho, std::string_view texto) {
    const std::uint64_t ms = agora_ms();
    // O texto pode trazer dados de fora (corpos de pedidos, nomes): a linha tem teto, para o
    // registro não crescer com o que a pessoa manda.
    const std::size_t original = texto.size();
    texto = texto_para_linha_de_registro(texto);
    // A linha inteira numa escrita só: linhas de threads ou processos diferentes não se misturam.
    std::string linha = fmt::format("{} ", ms);
    linha.append(texto);
    if (texto.size() < original) linha += fmt::format("… ({} bytes cortados)", original - texto.size());
    linha += '\n';
    int fd = abrir_para_acrescentar(caminho);
    if (fd < 0) return std::unexpected(ultimo_erro());
    // A troca vem antes da linha: a última escrita (o "fim") fica sempre no arquivo de agora.
    fd = trocar_se_cheio(caminho, fd, linha.size());
    auto r = escrever_tudo(fd, linha);
    ::close(fd);
    return r;
}

// As formas com linhas dobradas; quem passa do teto divide a de "…".
constexpr std::size_t kFormasDobradas = 256;
struct Dobradas {
    std::mutex trava;
    std::unordered_map<std::string, Dobra> formas;
};
Dobradas& dobradas() {
    static Dobradas d;
    return d;
}

// Os resumos prontos (com `tudo`, também os do segundo que corre); as formas quietas saem.
std::vector<std::string> tomar_resumos(Dobradas& d, std::chrono::steady_clock::time_point agora, bool tudo) {
    std::vector<std::string> r;
    for (auto it = d.formas.begin(); it != d.formas.end();) {
        const std::uint64_t n = tudo ? it->second.tomar_caladas() : it->second.resumir(agora);
        if (n > 0)
            r.push_back(fmt::format("registro: mais {} linha(s) como \"{}\" sem registro desde a linha anterior", n,
                                    it->first));
        if (it->second.quieta(agora)) it = d.formas.erase(it);
        else ++it;
    }
    return r;
}

}  // namespace

std::string_view texto_para_linha_de_registro(std::string_view texto) {
    return cortar_em_caractere(texto, kTetoDaLinhaDeRegistro);
}

fs::path caminho_do_registro(const Ambiente& amb) {
    if (auto v = amb.bytes("UVO_P3_REGISTRO")) return fs::path(*v);
    return caminho_da_pasta_de_trabalho(amb) / "registro.log";
}
fs::path caminho_do_registro() { return caminho_do_registro(Ambiente::do_processo()); }

std::expected<void, std::string> acrescentar_linha_de_registro(const fs::path& caminho, std::string_view texto) {
    if (auto r = criar_pastas(caminho.parent_path()); !r) return r;
    return acrescentar(caminho, texto);
}

std::expected<void, std::string> escrever_registro(const Ambiente& amb, std::string_view texto) {
    if (amb.bytes("UVO_P3_REGISTRO")) return acrescentar_linha_de_registro(caminho_do_registro(amb), texto);
    // Na pasta de trabalho: ela é criada e conferida (privada, nossa, não link) antes de abrir.
    auto pasta = pasta_de_trabalho(amb);
    if (!pasta) return std::unexpected(pasta.error());
    return acrescentar(*pasta / "registro.log", texto);
}
std::expected<void, std::string> escrever_registro(std::string_view texto) {
    return escrever_registro(Ambiente::do_processo(), texto);
}

fs::path caminho_do_registro_anterior(const fs::path& caminho) {
    fs::path r = caminho;
    r += ".1";
    return r;
}

std::optional<std::uint64_t> Dobra::passar(std::chrono::steady_clock::time_point agora) {
    if (!inicio_ || agora - *inicio_ >= std::chrono::seconds(1)) {
        inicio_ = agora;
        escritas_ = 0;
    }
    if (escritas_ >= por_segundo_) {
        ++caladas_;
        return std::nullopt;
    }
    ++escritas_;
    return std::exchange(caladas_, 0);
}

std::uint64_t Dobra::resumir(std::chrono::steady_clock::time_point agora) {
    if (caladas_ == 0 || (inicio_ && agora - *inicio_ < std::chrono::seconds(1))) return 0;
    inicio_ = agora;
    escritas_ = 1;
    return std::exchange(caladas_, 0);
}

std::string texto_das_caladas(std::uint64_t caladas) {
    return fmt::format(" (e mais {} sem registro desde a linha anterior)", caladas);
}

std::string forma_da_linha(std::string_view texto) {
    constexpr std::size_t kTeto = 80;
    std::string r;
    for (std::size_t i = 0; i < texto.size() && r.size() < kTeto; ++i) {
        auto algarismo = [&](std::size_t k) { return texto[k] >= '0' && texto[k] <= '9'; };
        if (!algarismo(i)) r.push_back(texto[i]);
        else if (i == 0 || !algarismo(i - 1)) r.push_back('#');
    }
    // Cortada, sem o caractere do fim, que pode ter ficado pela metade.
    if (r.size() >= kTeto) {
        while (!r.empty() && (static_cast<unsigned char>(r.back()) & 0xC0) == 0x80) r.pop_back();
        if (!r.empty() && (static_cast<unsigned char>(r.back()) & 0x80) != 0) r.pop_back();
    }
    return r;
}

std::expected<void, std::string> escrever_registro_dobrado(std::string_view texto) {
    const auto agora = std::chrono::steady_clock::now();
    std::optional<std::uint64_t> caladas;
    std::vector<std::string> resumos;
    {
        auto& d = dobradas();
        std::lock_guard g(d.trava);
        std::string forma = forma_da_linha(texto);
        if (!d.formas.contains(forma) && d.formas.size() >= kFormasDobradas) forma = "…";
        caladas = d.formas.try_emplace(std::move(forma), kLinhasDobradasPorSegundo).first->second.passar(agora);
        // Depois da linha: a contagem da própria forma vai no fim dela, não num resumo à parte.
        resumos = tomar_resumos(d, agora, false);
    }
    for (const auto& r : resumos) (void)escrever_registro(r);
    if (!caladas) return {};
    if (*caladas == 0) return escrever_registro(texto);
    // A contagem vai inteira mesmo numa linha longa: o texto cede o lugar.
    const std::string fim = texto_das_caladas(*caladas);
    if (texto.size() + fim.size() <= kTetoDaLinhaDeRegistro) return escrever_registro(std::string(texto) + fim);
    return escrever_registro(std::string(cortar_em_caractere(texto, kTetoDaLinhaDeRegistro - fim.size() - 3)) + "…" + fim);
}

void resumir_registro_dobrado() {
    std::vector<std::string> resumos;
    {
        auto& d = dobradas();
        std::lock_guard g(d.trava);
        resumos = tomar_resumos(d, std::chrono::steady_clock::now(), true);
        // Tudo resumido: a próxima linha de qualquer forma começa de novo (nenhuma forma fica
        // ocupando o teto de formas depois do resumo).
        d.formas.clear();
    }
    for (const auto& r : resumos) (void)escrever_registro(r);
}

}  // namespace uvo
