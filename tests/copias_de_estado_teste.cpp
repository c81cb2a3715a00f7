// As cópias que o programa faz de um arquivo da pessoa (o .claude.json que não se lê, guardado ao
// lado antes de um claude da conta; a conversa levada para outra conta) contra um arquivo que outro
// processo continua aumentando e contra um arquivo esparso: a cópia para no tamanho que ele tinha
// ao começar, os buracos continuam buracos, e a mesma versão é reconhecida no começo seguinte pelo
// registro da cópia, sem ler o arquivo de novo. Na janela de verdade, o claude da conta cujo
// .claude.json cresce sem parar abre como qualquer outro, e a faixa diz onde ficou a cópia.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "apoio/casa_temporaria.hpp"
#include "apoio/comeco_novo.hpp"
#include "apoio/pagina.hpp"
#include "comum/estado_lido.hpp"
#include "lib/contas/contas.hpp"
#include "lib/conversas/conversas.hpp"

using namespace uvo;
using namespace uvo::teste;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1ull << 20;

// Um arquivo de `mib` MiB de dados de verdade (linhas numeradas), gravado aos pedaços.
void gravar_dados(const fs::path& p, std::size_t mib) {
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    std::string pedaco;
    for (std::size_t i = 0; i < mib; ++i) {
        pedaco.clear();
        for (int l = 0;; ++l) {
            const std::string linha = fmt::format("{{\"mib\":{},\"linha\":{},\"texto\":\"{:030}\"}}\n", i, l, l);
            if (pedaco.size() + linha.size() > kMiB) break;
            pedaco += linha;
        }
        pedaco.resize(kMiB, ' ');
        f << pedaco;
    }
    ASSERT_TRUE(f.good());
}

// Os primeiros `n` bytes dos dois arquivos são iguais, comparados aos pedaços.
bool mesmo_comeco(const fs::path& a, const fs::path& b, std::uint64_t n) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::string pa(kMiB, '\0'), pb(kMiB, '\0');
    for (std::uint64_t feito = 0; feito < n;) {
        const auto quer = static_cast<std::streamsize>(std::min<std::uint64_t>(kMiB, n - feito));
        fa.read(pa.data(), quer);
        fb.read(pb.data(), quer);
        if (fa.gcount() != quer || fb.gcount() != quer || std::memcmp(pa.data(), pb.data(), static_cast<std::size_t>(quer)) != 0)
            return false;
        feito += static_cast<std::uint64_t>(quer);
    }
    return true;
}

// Outro processo da pessoa aumentando o arquivo (O_APPEND, 1 MiB por vez, o mais rápido que dá ou
// com `pausa` entre um e outro), que começa quando `comecou` fica verdadeiro (a cópia começou) e
// para no teto ou no fim.
class Escritor {
public:
    Escritor(fs::path arquivo, std::function<bool()> comecou, std::uint64_t teto,
             std::chrono::microseconds pausa = std::chrono::microseconds(0))
        : fio_([this, arquivo = std::move(arquivo), comecou = std::move(comecou), teto, pausa] {
              while (!parar_ && !comecou()) std::this_thread::sleep_for(std::chrono::microseconds(100));
              const int fd = ::open(arquivo.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
              if (fd < 0) return;
              const std::string bloco = std::string(kMiB - 1, 'w') + "\n";
              while (!parar_ && escritos_ < teto) {
                  if (::write(fd, bloco.data(), kMiB) != static_cast<ssize_t>(kMiB)) break;
                  escritos_ += kMiB;
                  if (pausa.count()) std::this_thread::sleep_for(pausa);
              }
              ::close(fd);
              acabou_ = true;
          }) {}
    ~Escritor() { parar(); }
    void parar() {
        parar_ = true;
        if (fio_.joinable()) fio_.join();
    }
    // Parou sozinho (no teto ou num erro) antes de mandarem parar.
    bool acabou() const { return acabou_; }
    std::uint64_t escritos() const { return escritos_; }

private:
    std::atomic<bool> parar_{false}, acabou_{false};
    std::atomic<std::uint64_t> escritos_{0};
    std::thread fio_;
};

// Há na pasta uma entrada cujo nome começa com `prefixo` (o temporário de uma cópia começando).
bool tem_entrada(const fs::path& pasta, const std::string& prefixo) {
    std::error_code ec;
    for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec))
        if (it->path().filename().native().starts_with(prefixo)) return true;
    return false;
}

std::uint64_t tamanho_de(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::uint64_t bytes_no_disco(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
}

// Os bytes que este processo leu de arquivos até agora (read, pread: o rchar do núcleo).
std::uint64_t bytes_lidos() {
    std::istringstream f(ler_tudo("/proc/self/io"));
    std::string chave;
    std::uint64_t v = 0;
    while (f >> chave >> v)
        if (chave == "rchar:") return v;
    return 0;
}

// Nome → tamanho das cópias ao lado do .claude.json (e de qualquer temporário delas).
std::map<std::string, std::uint64_t> copias_em(const fs::path& pasta) {
    std::map<std::string, std::uint64_t> r;
    for (const auto& e : fs::directory_iterator(pasta)) {
        const std::string nome = e.path().filename().string();
        if (nome.find("ilegivel") != std::string::npos) r[nome] = tamanho_de(e.path());
    }
    return r;
}

// As horas de modificação e de mudança do arquivo já passaram há mais de um segundo (o programa só
// confia no registro de uma versão que parou antes da fatia do relógio em que foi vista).
void esperar_que_o_arquivo_assente(const fs::path& p) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    const auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    const std::int64_t ultima = std::max(ns(st.st_mtim), ns(st.st_ctim));
    for (;;) {
        timespec agora{};
        ::clock_gettime(CLOCK_REALTIME, &agora);
        if (ns(agora) > ultima + 1'200'000'000) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Um .claude.json esparso de `tamanho` bytes: o começo de um JSON, um trecho no meio e o fim; o
// resto são buracos (nada no disco).
const std::string kComeco = "{\"projects\": {}, \"historia\": \"", kMeio = "o meio do arquivo", kFim = "\"}\n";
void gravar_esparso(const fs::path& p, std::uint64_t tamanho) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string &comeco = kComeco, &meio = kMeio, &fim = kFim;
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(tamanho)), 0);
    ASSERT_EQ(::pwrite(fd, comeco.data(), comeco.size(), 0), static_cast<ssize_t>(comeco.size()));
    ASSERT_EQ(::pwrite(fd, meio.data(), meio.size(), static_cast<off_t>(tamanho / 2)), static_cast<ssize_t>(meio.size()));
    ASSERT_EQ(::pwrite(fd, fim.data(), fim.size(), static_cast<off_t>(tamanho - fim.size())), static_cast<ssize_t>(fim.size()));
    ::close(fd);
}

std::string ler_em(const fs::path& p, std::uint64_t pos, std::size_t n) {
    std::string r(n, '\0');
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const ssize_t lidos = ::pread(fd, r.data(), n, static_cast<off_t>(pos));
    ::close(fd);
    r.resize(lidos > 0 ? static_cast<std::size_t>(lidos) : 0);
    return r;
}

void escrever_em(const fs::path& p, std::uint64_t pos, const std::string& bytes) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(pos)), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

timespec hora_de_modificacao(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mtim;
}

void por_hora_de_modificacao(const fs::path& p, const timespec& t) {
    const timespec horas[2] = {{0, UTIME_OMIT}, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), horas, 0), 0);
}

}  // namespace

// Um arquivo que outro processo aumenta sem parar enquanto é copiado (o escritor começa quando a
// cópia começa e só para no teto, bem acima): a cópia tem o tamanho que ele tinha ao começar, com
// os mesmos bytes, e acaba com o escritor ainda escrevendo. Vale para o .claude.json que não se lê
// (maior que o teto da leitura), guardado ao lado antes de um claude da conta, e para a conversa
// levada para outra conta.
TEST(CopiasDeEstado, ArquivoQueCresceDuranteACopiaParaNoTamanhoDoComeco) {
    struct Caso {
        const char* nome;
        std::function<fs::path(const CasaTemporaria&)> origem;
        std::function<fs::path(const CasaTemporaria&)> copia;
        std::function<bool(const CasaTemporaria&)> comecou;  // o temporário da cópia apareceu
        std::function<bool(const CasaTemporaria&)> copiar;
    };
    const fs::path conversa = fs::path("projects") / "-proj" / "0f6c3c2e-3d2a-4c55-9a7e-5b1f2a9d8e71.jsonl";
    const Caso casos[] = {
        {".claude.json que não se lê", [](const CasaTemporaria& c) { return c.casa() / ".claude.json"; },
         [](const CasaTemporaria& c) { return c.casa() / ".claude.json.ilegivel"; },
         [](const CasaTemporaria& c) { return tem_entrada(c.casa(), ".claude.json.ilegivel.tmp"); },
         [](const CasaTemporaria&) { return contas::resguardar_estado_do_claude("principal").has_value(); }},
        {"conversa levada para outra conta", [&](const CasaTemporaria& c) { return c.casa() / ".claude" / conversa; },
         [&](const CasaTemporaria& c) { return c.casa() / ".claude-contas" / "trabalho" / conversa; },
         [&](const CasaTemporaria& c) {
             return tem_entrada(c.casa() / ".claude-contas" / "trabalho" / conversa.parent_path(), "." + conversa.filename().string());
         },
         [&](const CasaTemporaria& c) {
             auto r = conversas::copiar_conversa((c.casa() / ".claude" / conversa).string(), "trabalho");
             if (!r) std::fprintf(stderr, "copiar_conversa: %s\n", r.error().c_str());
             return r.has_value();
         }},
    };
    constexpr std::uint64_t kTeto = 3ull << 30;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // O escritor precisa acrescentar algo antes de a cópia acabar para o caso valer; numa
        // máquina carregada ele pode não chegar a tempo, e a tentativa se repete.
        bool cresceu = false;
        for (int tentativa = 0; tentativa < 5 && !cresceu; ++tentativa) {
            CasaTemporaria casa;
            fs::create_directories(casa.casa() / ".claude-contas" / "trabalho");
            const fs::path origem = c.origem(casa);
            gravar_dados(origem, 160);
            const std::uint64_t no_comeco = tamanho_de(origem);
            ASSERT_GT(no_comeco, kTetoDoEstadoDoClaude);
            Escritor escritor(origem, [&] { return c.comecou(casa); }, kTeto);
            ASSERT_TRUE(c.copiar(casa));
            const bool escrevendo = !escritor.acabou();
            const std::uint64_t escritos = escritor.escritos();
            escritor.parar();
            EXPECT_TRUE(escrevendo) << "a cópia só acabou quando o escritor parou (" << escritos / kMiB << " MiB)";
            const fs::path copia = c.copia(casa);
            ASSERT_EQ(tamanho_de(copia), no_comeco) << "o escritor tinha acrescentado " << escritos / kMiB << " MiB";
            EXPECT_TRUE(mesmo_comeco(origem, copia, no_comeco));
            cresceu = escritos > 0;
        }
        EXPECT_TRUE(cresceu) << "o escritor nunca acrescentou nada durante a cópia";
    }
}

// Um .claude.json esparso de 2 GiB (quase nada no disco) maior que o teto da leitura: a cópia ao
// lado tem os mesmos bytes e os mesmos buracos (quase nada no disco também), e no começo seguinte
// a mesma versão é reconhecida pelo registro da cópia, sem ler nem o arquivo nem a cópia.
TEST(CopiasDeEstado, EsparsoCopiadoComOsBuracosEReconhecidoSemLer) {
    CasaTemporaria casa;
    const fs::path p = casa.casa() / ".claude.json";
    const fs::path copia = casa.casa() / ".claude.json.ilegivel";
    constexpr std::uint64_t kTamanho = 2ull << 30;
    gravar_esparso(p, kTamanho);
    ASSERT_LT(bytes_no_disco(p), kMiB);
    esperar_que_o_arquivo_assente(p);

    num_comeco_novo([] { return contas::resguardar_estado_do_claude("principal").has_value(); });
    ASSERT_EQ(copias_em(casa.casa()), (std::map<std::string, std::uint64_t>{{".claude.json.ilegivel", kTamanho}}));
    EXPECT_LT(bytes_no_disco(copia), kMiB) << "os buracos viraram zeros no disco";
    const std::string zero(1, '\0');
    EXPECT_EQ(ler_em(copia, 0, kComeco.size() + 1), kComeco + zero);
    EXPECT_EQ(ler_em(copia, kTamanho / 2 - 1, kMeio.size() + 2), zero + kMeio + zero);
    EXPECT_EQ(ler_em(copia, kTamanho - kFim.size() - 1, kFim.size() + 8), zero + kFim);

    // Os começos seguintes: nada lido (sem o registro, o resumo leria os 2 GiB do arquivo e os da cópia).
    for (int i = 0; i < 3; ++i) {
        num_comeco_novo([] {
            const std::uint64_t antes = bytes_lidos();
            const bool ok = contas::resguardar_estado_do_claude("principal").has_value();
            const std::uint64_t lidos = bytes_lidos() - antes;
            if (lidos >= kMiB) std::fprintf(stderr, "%llu bytes lidos\n", static_cast<unsigned long long>(lidos));
            return ok && lidos < kMiB;
        });
        EXPECT_EQ(copias_em(casa.casa()), (std::map<std::string, std::uint64_t>{{".claude.json.ilegivel", kTamanho}}));
    }
}

// O registro só vale enquanto as duas pontas forem as mesmas: um byte mudado no arquivo (com a hora
// de modificação posta de volta), outro arquivo no lugar com o mesmo tamanho e a mesma hora, ou a
// própria cópia mexida fazem a comparação de novo, e a versão de agora ganha a sua cópia.
TEST(CopiasDeEstado, RegistroNaoValeQuandoUmaDasPontasMudou) {
    constexpr std::uint64_t kTamanho = 160 * kMiB;
    constexpr std::uint64_t kOnde = 100 * kMiB;  // longe do começo, que a comparação olha primeiro
    enum class Mudanca { byte_com_a_hora_de_volta, outro_arquivo_no_lugar, copia_mexida };
    const std::pair<Mudanca, const char*> casos[] = {
        {Mudanca::byte_com_a_hora_de_volta, "um byte mudado, com a hora de modificação de volta"},
        {Mudanca::outro_arquivo_no_lugar, "outro arquivo no lugar, mesmo tamanho e mesma hora"},
        {Mudanca::copia_mexida, "a cópia mexida"},
    };
    for (const auto& [mudanca, nome] : casos) {
        SCOPED_TRACE(nome);
        CasaTemporaria casa;
        const fs::path p = casa.casa() / ".claude.json";
        const fs::path copia = casa.casa() / ".claude.json.ilegivel";
        gravar_esparso(p, kTamanho);
        esperar_que_o_arquivo_assente(p);
        num_comeco_novo([] { return contas::resguardar_estado_do_claude("principal").has_value(); });
        ASSERT_EQ(copias_em(casa.casa()).size(), 1u);
        const timespec hora = hora_de_modificacao(p);
        switch (mudanca) {
            case Mudanca::byte_com_a_hora_de_volta:
                escrever_em(p, kOnde, "x");
                por_hora_de_modificacao(p, hora);
                break;
            case Mudanca::outro_arquivo_no_lugar: {
                const fs::path outro = casa.casa() / "outro.json";
                gravar_esparso(outro, kTamanho);
                escrever_em(outro, kOnde, "x");
                por_hora_de_modificacao(outro, hora);
                fs::rename(outro, p);
                break;
            }
            case Mudanca::copia_mexida: escrever_em(copia, kOnde, "x"); break;
        }
        num_comeco_novo([] { return contas::resguardar_estado_do_claude("principal").has_value(); });
        const auto copias = copias_em(casa.casa());
        ASSERT_EQ(copias.size(), 2u);
        for (const auto& [c, tamanho] : copias) {
            EXPECT_EQ(tamanho, kTamanho) << c;
            if (c != ".claude.json.ilegivel") {
                EXPECT_TRUE(mesmo_comeco(p, casa.casa() / c, kTamanho)) << c;
            }
        }
    }
}

// A pessoa abre um claude da conta "trabalho" pelo seletor enquanto outro processo aumenta o
// .claude.json dessa conta (maior que o teto da leitura, portanto guardado ao lado antes do claude):
// a sessão fica pronta com o escritor ainda escrevendo, a faixa diz onde ficou a cópia, e cada cópia
// é o começo do arquivo, do tamanho de uma versão dele.
TEST(CopiasDeEstado, ClaudeDaContaComEstadoQueCresceAbreNaJanela) {
    CasaTemporaria casa;
    const fs::path pasta = casa.casa() / "proj";
    fs::create_directories(pasta);
    const fs::path conta = casa.casa() / ".claude-contas" / "trabalho";
    const fs::path estado = conta / ".claude.json";
    gravar_dados(estado, 160);
    gravar(conta / "falso-claude.json", R"({"pausa_ms":0})");
    gravar(casa.casa() / ".claude" / "falso-claude.json", R"({"pausa_ms":0})");
    // A pasta confiada pelo próprio programa (a do .claude.json da conta não se lê).
    gravar(casa.dados_uvo() / "confiaveis.json", "{\"trabalho\": [" + texto_js(pasta.string()) + "]}");

    OpcoesDaJanela o;
    o.programa = programa;
    o.casa = &casa;
    o.ambiente = {{"UVO_P3_CLAUDE", falso_claude.string()}};
    std::unique_ptr<JanelaReal> janela(abrir_janela_pronta(o));
    auto& j = *janela;
    ASSERT_TRUE(j.pronta()) << j.erro();

    // 100 MiB/s por até 30 s: bem mais do que abrir a sessão leva.
    Escritor escritor(estado, [] { return true; }, 3ull << 30, std::chrono::microseconds(10'000));
    ASSERT_EQ(digitar_na_nova_sessao(j, pasta.string()), "");
    ASSERT_EQ(j.xdotool({"key", "Return"}), "");
    ASSERT_EQ(esperar_na_pagina(j, "return document.getElementById('qp-passo').textContent === '2/2';"), true);
    ASSERT_EQ(teclar(j, "#qp-filtro", "trabalho"), "");
    ASSERT_EQ(esperar_na_pagina(j, "const itens = document.querySelectorAll('#qp-lista .qp-item');"
                                   "return itens.length === 1 && itens[0].innerText.includes('trabalho');"),
              true);
    ASSERT_EQ(j.xdotool({"key", "Return"}), "");
    auto v = esperar_na_pagina(j, "const s = tela.selecionada;"
                                  "return !!s && s.conta === 'trabalho' && s.estado === 'pronta' && !!s.canal?.pronto && "
                                  "s.cwd === " + texto_js(pasta.string()) + ";");
    const bool escrevendo = !escritor.acabou();
    escritor.parar();
    EXPECT_EQ(v, true) << na_pagina(j, "return tela.sessoes.map((s) => [s.conta, s.estado, s.motivo]);").dump() << "\n"
                       << j.registro();
    EXPECT_TRUE(escrevendo) << "a sessão só ficou pronta depois que o escritor parou";

    const std::string kAvisos = "const f = document.getElementById('avisos'); const t = f && !f.hidden ? f.innerText : '';";
    v = esperar_na_pagina(j, kAvisos + "return t.includes(" + texto_js(estado.string() + " não se lê (tem mais de 128 MiB") +
                                 ") && t.includes('guardado em ') ? t : null;");
    EXPECT_TRUE(v.is_string()) << v.dump();
    const std::uint64_t agora = tamanho_de(estado);
    std::size_t quantas = 0;
    for (const auto& [nome, tamanho] : copias_em(conta)) {
        SCOPED_TRACE(nome);
        EXPECT_EQ(nome.find(".tmp"), std::string::npos);
        EXPECT_LE(tamanho, agora);
        EXPECT_TRUE(mesmo_comeco(estado, conta / nome, tamanho));
        ++quantas;
    }
    EXPECT_GE(quantas, 1u);
    EXPECT_LE(quantas, kMaximoDeCopias);
    if (::testing::Test::HasFailure()) std::cerr << "registro do programa:\n" << j.registro();
}
