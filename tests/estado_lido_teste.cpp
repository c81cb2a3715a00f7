// Os arquivos de estado da pessoa que o programa lê, cada um estragado de cada jeito (byte que não
// é UTF-8, sem leitura possível, cortado, link para /dev/zero, FIFO, pasta): a leitura não trava
// nem enche a memória, a janela recebe um aviso com o arquivo e o lugar da cópia, e o que a pessoa
// tinha sobrevive a uma gravação, no lugar ou na cópia avisada.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <functional>
#include <mutex>

#include "agenda/agenda.hpp"
#include "apoio/avisos_ouvidos.hpp"
#include "apoio/casa_temporaria.hpp"
#include "apoio/comeco_novo.hpp"
#include "apoio/memoria.hpp"
#include "comum/estado_lido.hpp"
#include "comum/json.hpp"
#include "lib/abas/abas.hpp"
#include "lib/aplicacao/comandos_preferencias.hpp"
#include "lib/contas/contas.hpp"
#include "lib/vastel/vastel.hpp"
#include "segredo/ambiente.hpp"
#include "segredo/cofre.hpp"

using namespace uvo;
using namespace uvo::teste;
namespace fs = std::filesystem;

namespace {

enum class Estrago { utf8, sem_leitura, cortado, dev_zero, fifo, pasta };

const char* nome_do_estrago(Estrago e) {
    switch (e) {
        case Estrago::utf8: return "utf8";
        case Estrago::sem_leitura: return "sem_leitura";
        case Estrago::cortado: return "cortado";
        case Estrago::dev_zero: return "dev_zero";
        case Estrago::fifo: return "fifo";
        case Estrago::pasta: return "pasta";
    }
    return "?";
}

// Um arquivo de estado: onde fica, um conteúdo bom, como o programa o lê e como grava por cima.
struct ArquivoDeEstado {
    const char* nome;
    std::function<fs::path(const CasaTemporaria&)> caminho;
    std::string bom;
    std::function<void()> ler;
    // Vazio: o programa nunca grava este arquivo.
    std::function<void()> gravar;
    // O conteúdo estragado ainda se decodifica (linhas KEY=valor guardam bytes quaisquer).
    bool aceita_texto_qualquer = false;
};

std::vector<ArquivoDeEstado> arquivos() {
    const std::string rotinas =
        "{\n  \"gravadaEmMs\": 1,\n  \"rotinas\": []\n}";
    return {
        {"rotinas", [](const CasaTemporaria& c) { return c.dados_uvo() / "agendamentos.json"; }, rotinas,
         [] { (void)agenda::rotinas_guardadas(true); },
         [] { ASSERT_TRUE(agenda::gravar_rotinas({})); }},
        {"retomar", [](const CasaTemporaria& c) { return c.dados_uvo() / "retomar.json"; },
         "{\n  \"gravadaEmMs\": 1,\n  \"sessoes\": []\n}", [] { (void)abas::sessoes_para_retomar(true); },
         [] { ASSERT_TRUE(abas::gravar_retomar({})); }},
        {"confiaveis", [](const CasaTemporaria& c) { return c.dados_uvo() / "confiaveis.json"; },
         "{\n  \"principal\": [\"/tmp\"]\n}", [] { (void)contas::ler_confiaveis(); },
         [] { ASSERT_TRUE(contas::confiar_na_pasta(std::nullopt, fs::temp_directory_path().string())); }},
        {"preferencias", [](const CasaTemporaria& c) { return c.dados_uvo() / "preferencias.json"; },
         "{\n  \"uvo.contasFechadas\": \"1\"\n}", [] { (void)aplicacao::ler_preferencias(aplicacao::caminho_das_preferencias()); },
         [] { ASSERT_TRUE(aplicacao::gravar_preferencias(aplicacao::caminho_das_preferencias(), Json{{"uvo.a", "1"}})); }},
        {"cofre", [](const CasaTemporaria& c) { return c.dados_uvo() / "cofre.json"; },
         "{\n  \"alvo\": {\"segredo\": \"c2VncmVkbw==\", \"usuario\": \"u\"}\n}",
         [] { (void)segredo::CofreEmArquivo(segredo::caminho_do_cofre_em_arquivo()).ler("alvo"); },
         [] { ASSERT_TRUE(segredo::CofreEmArquivo(segredo::caminho_do_cofre_em_arquivo()).guardar("outro", "u", "s")); }},
        {"vastel-host", [](const CasaTemporaria& c) { return c.raiz() / "config" / "uvo-p3" / "vastel-host.json"; },
         "{\"nome\": \"N\", \"email\": \"e@x\", \"papel\": \"p\", \"tokenUuid\": \"t\", \"expiraEm\": null}",
         [] { (void)vastel::ler_identidade(); }, {}},
        {"acesso-de-fora", [](const CasaTemporaria& c) { return c.raiz() / "config" / "environment.d" / "60-uvo-p3.conf"; },
         "OUTRA=1\nKOB_CF_ACCESS_ID=velho\nKOB_CF_ACCESS_SECRET=antigo\n",
         [] { (void)vastel::estado_acesso_de_fora(); },
         [] { (void)vastel::acesso_de_fora_gravar("novo-id", "novo-segredo"); }, true},
        {".claude.json", [](const CasaTemporaria& c) { return c.casa() / ".claude.json"; },
         "{\"oauthAccount\": {\"emailAddress\": \"a@b\"}, \"projects\": {}}", [] { (void)contas::contas_detalhe(); },
         {}},
    };
}

// O que estava no caminho antes do estrago, para achar depois (no lugar ou na cópia).
struct Original {
    Estrago estrago;
    std::string bytes;   // utf8, cortado
    std::string alvo;    // links
};

Original estragar(const fs::path& p, const std::string& bom, Estrago e) {
    fs::create_directories(p.parent_path());
    Original o{e, {}, {}};
    switch (e) {
        case Estrago::utf8:
            o.bytes = bom;
            o.bytes.insert(o.bytes.size() / 2, "\xFF");
            gravar(p, o.bytes);
            break;
        case Estrago::cortado:
            o.bytes = bom.substr(0, bom.size() / 2);
            gravar(p, o.bytes);
            break;
        case Estrago::sem_leitura:
            // Quem roda como root lê tudo: um link que aponta para si mesmo não se abre nem assim.
            o.alvo = p.filename().string();
            fs::create_symlink(o.alvo, p);
            break;
        case Estrago::dev_zero:
            o.alvo = "/dev/zero";
            fs::create_symlink(o.alvo, p);
            break;
        case Estrago::fifo:
            EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
            break;
        case Estrago::pasta:
            fs::create_directories(p);
            gravar(p / "marca", "da pessoa");
            break;
    }
    return o;
}

// O original está em `lugar`?
bool esta_em(const Original& o, const fs::path& lugar) {
    std::error_code ec;
    auto st = fs::symlink_status(lugar, ec);
    if (ec) return false;
    switch (o.estrago) {
        case Estrago::utf8:
        case Estrago::cortado: return fs::is_regular_file(st) && ler_tudo(lugar) == o.bytes;
        case Estrago::sem_leitura:
        case Estrago::dev_zero: return fs::is_symlink(st) && fs::read_symlink(lugar, ec).string() == o.alvo;
        case Estrago::fifo: return st.type() == fs::file_type::fifo;
        case Estrago::pasta: return fs::is_directory(st) && ler_tudo(lugar / "marca") == "da pessoa";
    }
    return false;
}

std::uint64_t kib_do_pico() {
    std::string s = ler_tudo("/proc/self/status");
    auto i = s.find("VmHWM:");
    return i == std::string::npos ? 0 : std::strtoull(s.c_str() + i + 6, nullptr, 10);
}

}  // namespace

// Cada arquivo × cada estrago: lido, avisado, e o que era da pessoa ainda existe depois da gravação.
TEST(EstadoLido, CadaArquivoDeCadaJeitoGuardaOQueEraDaPessoaEAvisa) {
    const Estrago estragos[] = {Estrago::utf8,     Estrago::sem_leitura, Estrago::cortado,
                                Estrago::dev_zero, Estrago::fifo,        Estrago::pasta};
    for (const auto& arq : arquivos()) {
        for (Estrago e : estragos) {
            SCOPED_TRACE(std::string(arq.nome) + " × " + nome_do_estrago(e));
            CasaTemporaria casa;
            Ouvidos ouvidos;
            const fs::path p = arq.caminho(casa);
            const Original o = estragar(p, arq.bom, e);
            const auto pico_antes = kib_do_pico();

            arq.ler();
            EXPECT_LT(kib_do_pico() - pico_antes, 64u * 1024) << "a leitura encheu a memória";
            const bool decodifica = arq.aceita_texto_qualquer && (e == Estrago::utf8 || e == Estrago::cortado);
            auto avisos = ouvidos.de(p);
            if (decodifica) {
                EXPECT_TRUE(avisos.empty());
            } else {
                ASSERT_FALSE(avisos.empty()) << "a janela não foi avisada";
                EXPECT_FALSE(avisos.front().motivo.empty());
            }

            if (arq.gravar) arq.gravar();

            // O que era da pessoa: no lugar ou numa cópia que a janela conhece.
            avisos = ouvidos.de(p);
            bool achado = esta_em(o, p);
            for (const auto& a : avisos)
                if (!a.copia.empty()) achado = achado || esta_em(o, a.copia);
            if (decodifica) {
                // As linhas da pessoa, bytes quaisquer, seguem no arquivo ao lado das do par novo.
                const std::string depois = ler_tudo(p);
                const std::string primeira = o.bytes.substr(0, o.bytes.find('\n'));
                EXPECT_NE(depois.find(primeira), std::string::npos) << depois;
                EXPECT_NE(depois.find("KOB_CF_ACCESS_ID=novo-id\n"), std::string::npos) << depois;
                EXPECT_NE(depois.find("KOB_CF_ACCESS_SECRET=novo-segredo\n"), std::string::npos) << depois;
            } else {
                EXPECT_TRUE(achado) << "o original sumiu";
            }
        }
    }
}

// Um aviso por arquivo e motivo: ler de novo o mesmo arquivo ruim não repete.
TEST(EstadoLido, AvisoUmaVezSo) {
    CasaTemporaria casa;
    Ouvidos ouvidos;
    const fs::path p = casa.casa() / ".claude.json";
    estragar(p, "{}", Estrago::fifo);
    for (int i = 0; i < 5; ++i) (void)contas::contas_detalhe();
    ASSERT_EQ(ouvidos.de(p).size(), 1u);
    EXPECT_EQ(ouvidos.de(p).front().copia, "");
    const Json j = ler_json(json_do_aviso(ouvidos.de(p).front())).value();
    EXPECT_EQ(j["arquivo"], p.string());
    EXPECT_TRUE(j["copia"].is_null());
    EXPECT_NE(j["texto"].get<std::string>().find("FIFO"), std::string::npos) << j.dump();
}

// A leitura para no teto de cada tipo, com o motivo dito; um link para um arquivo comum (dotfiles) vale.
TEST(EstadoLido, TetoELinkParaArquivoComum) {
    CasaTemporaria casa;
    const fs::path grande = casa.raiz() / "grande";
    gravar(grande, std::string(3u << 20, 'x'));
    auto r = ler_estado(grande, 2u << 20);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().nao_existe);
    EXPECT_EQ(r.error().texto, "tem mais de 2 MiB, o limite deste arquivo");

    const fs::path real = casa.raiz() / "dotfiles" / "agendamentos.json";
    gravar(real, "{}");
    fs::create_symlink(real, casa.raiz() / "link");
    auto l = ler_estado(casa.raiz() / "link", 1024);
    ASSERT_TRUE(l) << l.error().texto;
    EXPECT_EQ(*l, "{}");

    auto falta = ler_estado(casa.raiz() / "nada", 1024);
    ASSERT_FALSE(falta);
    EXPECT_TRUE(falta.error().nao_existe);
}

// Um routines com um 0xFF: a cópia tem os bytes da pessoa, iguais, e a janela diz onde.
TEST(EstadoLido, RotinasComUmByteRuimGuardamOsBytes) {
    CasaTemporaria casa;
    Ouvidos ouvidos;
    const fs::path p = casa.dados_uvo() / "agendamentos.json";
    std::string bytes = "{\n  \"gravadaEmMs\": 1,\n  \"rotinas\": [\xFF]\n}";
    gravar(p, bytes);
    EXPECT_TRUE(agenda::rotinas_guardadas(true)->empty());
    ASSERT_TRUE(agenda::gravar_rotinas({}));
    auto avisos = ouvidos.de(p);
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_EQ(avisos[0].copia, (casa.dados_uvo() / "agendamentos.ilegivel").string());
    EXPECT_EQ(ler_tudo(avisos[0].copia), bytes);
    EXPECT_NE(json_do_aviso(avisos[0]).find("guardado em"), std::string::npos);
}

// Disco cheio (limite de tamanho de arquivo: EFBIG) no meio do par: nenhum dos dois muda.
TEST(EstadoLido, ParDoAcessoDeForaNumaGravacaoSo) {
    CasaTemporaria casa;
    const fs::path p = segredo::arquivo_do_ambiente_do_usuario();
    const std::string antes = "KOB_CF_ACCESS_ID=velho\nKOB_CF_ACCESS_SECRET=antigo\n";
    gravar(p, antes);
    auto velho = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {}, novo {};
    ::getrlimit(RLIMIT_FSIZE, &lim);
    novo = lim;
    // Cabe o id novo, não o par.
    novo.rlim_cur = antes.size() + 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &novo), 0);
    auto r = vastel::acesso_de_fora_gravar("um-id-bem-mais-comprido", "um-segredo-bem-mais-comprido");
    ::setrlimit(RLIMIT_FSIZE, &lim);
    std::signal(SIGXFSZ, velho);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("não deu para gravar a variável KOB_CF_ACCESS_ID"), std::string::npos) << r.error();
    EXPECT_EQ(ler_tudo(p), antes);
    auto token = segredo::ler_token_de_fora(p);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->first, "velho");
    EXPECT_EQ(token->second, "antigo");
}

namespace {

// As cópias ao lado (e qualquer temporário delas que tenha sobrado): nome → conteúdo.
std::map<std::string, std::string> copias_em(const fs::path& pasta) {
    std::map<std::string, std::string> r;
    for (const auto& e : fs::directory_iterator(pasta))
        if (e.path().filename().string().find("ilegivel") != std::string::npos) r[e.path().filename().string()] = ler_tudo(e.path());
    return r;
}

std::int64_t mudanca_ns(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
}

// A hora dos arquivos anda aos saltos (o relógio grosso do núcleo): espera ela passar da cópia mais
// nova, para que a ordem das cópias seja a das versões.
void esperar_o_relogio_dos_arquivos(const fs::path& pasta) {
    std::int64_t mais_nova = 0;
    for (const auto& e : fs::directory_iterator(pasta)) mais_nova = std::max(mais_nova, mudanca_ns(e.path()));
    const fs::path sonda = pasta / "sonda-do-relogio";
    do {
        gravar(sonda, "");
        ::chmod(sonda.c_str(), 0600);
    } while (mudanca_ns(sonda) <= mais_nova);
    fs::remove(sonda);
}

bool tem(const std::map<std::string, std::string>& copias, const std::string& conteudo) {
    return std::any_of(copias.begin(), copias.end(), [&](const auto& c) { return c.second == conteudo; });
}

}  // namespace

// Cada arquivo de estado que vai para o lado quando não se lê, começo após começo do programa: a
// mesma versão ilegível fica guardada uma vez só, e as versões diferentes param no limite, saindo
// as mais velhas e nunca a da versão de agora (nem uma antiga que voltou a ser a de agora).
TEST(EstadoLido, CopiasDoIlegivelUmaPorVersaoEComLimite) {
    struct Caso {
        const char* nome;
        std::function<fs::path(const CasaTemporaria&)> caminho;
        std::function<bool()> comecar;  // o que o programa faz com o arquivo ao começar (ou ao gravar)
        std::size_t tamanho;            // dos conteúdos ilegíveis
    };
    const std::vector<Caso> casos = {
        {".claude.json", [](const CasaTemporaria& c) { return c.casa() / ".claude.json"; },
         [] { return contas::ler_estado_do_claude("principal").is_null(); }, 10u << 20},
        {"preferencias", [](const CasaTemporaria& c) { return c.dados_uvo() / "preferencias.json"; },
         [] { return !aplicacao::ler_preferencias(aplicacao::caminho_das_preferencias()).existia; }, 4096},
        {"retomar", [](const CasaTemporaria& c) { return c.dados_uvo() / "retomar.json"; },
         [] { return abas::sessoes_para_retomar(true).empty(); }, 4096},
        {"confiaveis", [](const CasaTemporaria& c) { return c.dados_uvo() / "confiaveis.json"; },
         [] { return contas::confiar_na_pasta(std::nullopt, fs::temp_directory_path().string()).has_value(); }, 4096},
        {"cofre", [](const CasaTemporaria& c) { return c.dados_uvo() / "cofre.json"; },
         [] { return segredo::CofreEmArquivo(segredo::caminho_do_cofre_em_arquivo()).guardar("a", "u", "s").has_value(); },
         4096},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        CasaTemporaria casa;
        const fs::path p = c.caminho(casa);
        const fs::path pasta = p.parent_path();
        fs::create_directories(pasta);
        // Versões ilegíveis diferentes do mesmo tamanho (um byte que não é UTF-8 no meio).
        auto versao = [&](int i) {
            std::string v = "{\"x\": \"" + std::to_string(i) + std::string(c.tamanho, 'a') + "\xFF\"}";
            return v;
        };
        auto comecar_com = [&](int i) {
            gravar(p, versao(i));
            num_comeco_novo(c.comecar);
        };

        for (int i = 0; i < 10; ++i) comecar_com(0);
        auto copias = copias_em(pasta);
        ASSERT_EQ(copias.size(), 1u) << "a mesma versão ganhou uma cópia por começo";
        EXPECT_TRUE(tem(copias, versao(0)));

        for (int i = 1; i <= 8; ++i) {
            esperar_o_relogio_dos_arquivos(pasta);
            comecar_com(i);
        }
        copias = copias_em(pasta);
        EXPECT_EQ(copias.size(), kMaximoDeCopias);
        for (int i = 0; i <= 8; ++i) EXPECT_EQ(tem(copias, versao(i)), i > 8 - static_cast<int>(kMaximoDeCopias)) << i;

        // Uma versão antiga que volta não ganha outra cópia, e a dela passa a ser a mais nova.
        const int antiga = 9 - static_cast<int>(kMaximoDeCopias);
        esperar_o_relogio_dos_arquivos(pasta);
        comecar_com(antiga);
        EXPECT_EQ(copias_em(pasta), copias);
        for (int i = 9; i <= 10; ++i) {
            esperar_o_relogio_dos_arquivos(pasta);
            comecar_com(i);
        }
        copias = copias_em(pasta);
        EXPECT_EQ(copias.size(), kMaximoDeCopias);
        EXPECT_TRUE(tem(copias, versao(antiga)));
        EXPECT_TRUE(tem(copias, versao(10)));
        EXPECT_FALSE(tem(copias, versao(antiga - 1)));
        EXPECT_FALSE(tem(copias, versao(antiga + 1)));
    }
}

namespace {

// Um .claude.json válido de `mib` MiB (um texto longo de espaços dentro de um objeto), gravado aos
// pedaços para o teste não ocupar a memória com ele.
void gravar_estado_grande(const fs::path& p, std::size_t mib) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << "{\"projects\": {}, \"historia\": \"";
    const std::string pedaco(1u << 20, ' ');
    for (std::size_t i = 0; i < mib; ++i) f << pedaco;
    f << "\"}\n";
    ASSERT_TRUE(f.good());
}

// Os dois arquivos têm os mesmos bytes, comparados aos pedaços.
bool mesmos_arquivos(const fs::path& a, const fs::path& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::string pa(1u << 20, '\0'), pb(1u << 20, '\0');
    for (;;) {
        fa.read(pa.data(), static_cast<std::streamsize>(pa.size()));
        fb.read(pb.data(), static_cast<std::streamsize>(pb.size()));
        if (fa.gcount() != fb.gcount()) return false;
        if (std::memcmp(pa.data(), pb.data(), static_cast<std::size_t>(fa.gcount())) != 0) return false;
        if (fa.gcount() == 0) return fa.eof() && fb.eof();
    }
}

// Nome → tamanho do que tem "ilegivel" no nome (as cópias e qualquer temporário delas).
std::map<std::string, std::uintmax_t> tamanhos_das_copias(const fs::path& pasta) {
    std::map<std::string, std::uintmax_t> r;
    for (const auto& e : fs::directory_iterator(pasta)) {
        const std::string nome = e.path().filename().string();
        if (nome.find("ilegivel") == std::string::npos) continue;
        std::error_code ec;
        r[nome] = fs::is_symlink(e.symlink_status()) ? 0 : fs::file_size(e.path(), ec);
    }
    return r;
}

}  // namespace

// Um .claude.json válido maior que o teto da leitura (130 MiB) não se lê e vai para o lado antes
// de cada claude da conta; começo após começo, a mesma versão fica guardada uma vez só (comparada
// por um resumo lido aos pedaços, sem ocupar a memória com ela), e não cinco cópias de 130 MiB.
TEST(EstadoLido, EstadoValidoMaiorQueOTetoGanhaUmaCopiaSo) {
    CasaTemporaria casa;
    const fs::path p = casa.casa() / ".claude.json";
    fs::create_directories(p.parent_path());
    gravar_estado_grande(p, 130);
    const std::uintmax_t tamanho = fs::file_size(p);
    ASSERT_GT(tamanho, kTetoDoEstadoDoClaude);
    for (int i = 0; i < 6; ++i) {
        num_comeco_novo([] {
            { std::ofstream("/proc/self/clear_refs") << "5"; }
            const std::uint64_t base = teste::memoria_do_processo("VmRSS");
            const bool ok = contas::resguardar_estado_do_claude("principal").has_value();
            // A cópia e a comparação andam aos pedaços: nada perto do tamanho do arquivo.
            const std::uint64_t pico = teste::memoria_do_processo("VmHWM") - base;
            if (pico > (24u << 20)) std::fprintf(stderr, "pico de %llu MiB\n", static_cast<unsigned long long>(pico >> 20));
            return ok && pico <= (24u << 20);
        });
        const auto copias = tamanhos_das_copias(p.parent_path());
        ASSERT_EQ(copias, (std::map<std::string, std::uintmax_t>{{".claude.json.ilegivel", tamanho}})) << "começo " << i + 1;
    }
    EXPECT_TRUE(mesmos_arquivos(p, p.parent_path() / ".claude.json.ilegivel"));

    // Outra versão do mesmo tamanho (um espaço do fim do texto vira "x") não é tomada pela que já
    // está guardada: ganha a própria cópia.
    {
        std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(tamanho - 4));
        f << 'x';
    }
    num_comeco_novo([] { return contas::resguardar_estado_do_claude("principal").has_value(); });
    const auto copias = tamanhos_das_copias(p.parent_path());
    ASSERT_EQ(copias.size(), 2u);
    fs::path nova;
    for (const auto& [nome, t] : copias) {
        EXPECT_EQ(t, tamanho) << nome;
        if (nome != ".claude.json.ilegivel") nova = p.parent_path() / nome;
    }
    EXPECT_TRUE(mesmos_arquivos(p, nova));
}

// O que sobrou com o nome do temporário da cópia (um link para um arquivo da pessoa, um link
// quebrado, um link para uma pasta, um temporário pela metade) não impede a cópia nem é seguido:
// o claude da conta começa, o alvo do link fica como estava e nada é criado através dele.
TEST(EstadoLido, SobraNoNomeDoTemporarioNaoImpedeACopia) {
    enum class Sobra { link_para_arquivo, link_quebrado, link_para_pasta, arquivo_pela_metade };
    for (Sobra sobra : {Sobra::link_para_arquivo, Sobra::link_quebrado, Sobra::link_para_pasta, Sobra::arquivo_pela_metade}) {
        SCOPED_TRACE(static_cast<int>(sobra));
        CasaTemporaria casa;
        const fs::path p = casa.casa() / ".claude.json";
        const fs::path tmp = casa.casa() / ".claude.json.ilegivel.tmp";
        const fs::path alvo = casa.raiz() / "da-pessoa";
        const std::string bytes = "{\"oauthAccount\": {\"emailAddress\": \"a\xFF@x\"}}";
        gravar(p, bytes);
        switch (sobra) {
            case Sobra::link_para_arquivo:
                gravar(alvo, "da pessoa");
                fs::create_symlink(alvo, tmp);
                break;
            case Sobra::link_quebrado: fs::create_symlink(alvo, tmp); break;
            case Sobra::link_para_pasta:
                fs::create_directories(alvo);
                fs::create_symlink(alvo, tmp);
                break;
            case Sobra::arquivo_pela_metade: gravar(tmp, bytes.substr(0, 9)); break;
        }
        num_comeco_novo([] { return contas::resguardar_estado_do_claude("principal").has_value(); });
        EXPECT_EQ(ler_tudo(casa.casa() / ".claude.json.ilegivel"), bytes);
        EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
        EXPECT_EQ(ler_tudo(p), bytes);
        switch (sobra) {
            case Sobra::link_para_arquivo: EXPECT_EQ(ler_tudo(alvo), "da pessoa"); break;
            case Sobra::link_quebrado: EXPECT_FALSE(fs::exists(fs::symlink_status(alvo))); break;
            case Sobra::link_para_pasta: EXPECT_TRUE(fs::is_empty(alvo)); break;
            case Sobra::arquivo_pela_metade: break;
        }
    }
}
