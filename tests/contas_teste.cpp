// Pastas das contas: nomes, listagem, remoção, detalhes e o filtro do ambiente do claude.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "apoio/casa_temporaria.hpp"
#include "apoio/memoria.hpp"
#include "comum/estado_lido.hpp"
#include "lib/contas/contas.hpp"

namespace fs = std::filesystem;
using namespace uvo;
using namespace uvo::contas;
using teste::gravar;
using teste::ler_tudo;

namespace {

// GoogleTest builds a fresh fixture for each test, so every test starts with its own temporary
// home and accounts left by one don't reach the next.
class Contas : public ::testing::Test {
protected:
    teste::CasaTemporaria casa;
    // Only composes the path and creates nothing, which matters to tests that start with the
    // folder absent.
    fs::path contas_dir() const { return casa.casa() / ".claude-contas"; }
};

using Lista = std::vector<std::string>;

}  // namespace

// "principal" is listed without any folder behind it, and merely listing must not create the
// accounts folder. The first addition creates the missing parent as well and returns the updated
// list.
TEST_F(Contas, SemPastaDeContasSoPrincipalEAPrimeiraCriaTudo) {
    EXPECT_EQ(listar_contas(), Lista{"principal"});
    EXPECT_FALSE(fs::exists(contas_dir()));
    auto r = adicionar_conta("trabalho");
    // A fatal assertion is needed because the next line dereferences the result, which holds a
    // value only on success.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (Lista{"principal", "trabalho"}));
    EXPECT_TRUE(fs::is_directory(contas_dir() / "trabalho"));
    // A pasta vai guardar o login: só o dono entra.
    EXPECT_EQ(fs::status(contas_dir() / "trabalho").permissions() & fs::perms::all, fs::perms::owner_all);
    // Matching from the leading space to the newline fixes the message and the end of the line,
    // while leaving whatever comes before it free.
    EXPECT_NE(ler_tudo(casa.registro()).find(" conta adicionada: trabalho\n"), std::string::npos);
}

// The name is trimmed and lowercased first, then checked: 1 to 32 characters from a-z, 0-9 and
// hyphen, not starting with a hyphen. That order is why "PRINCIPAL" is refused as a duplicate and
// not for its format.
TEST_F(Contas, RegrasDoNome) {
    const std::string formato = "use letras minúsculas, números e hífen (ex.: trabalho, cliente-x)";
    struct Caso {
        std::string entrada;
        std::string esperado;  // o nome criado, ou o texto do erro
        bool ok;
    };
    // The longest accepted name has 32 characters; appending "b" makes 33 and gets the format
    // error.
    const std::string de32(32, 'a');
    const Caso casos[] = {
        {" Cliente-X ", "cliente-x", true},
        {"\u00A0\u2003Trabalho\t\n", "trabalho", true},  // espaço Unicode dos dois lados
        {"\u212Aelvin", "kelvin", true},                  // o sinal de Kelvin vira 'k' minúsculo
        {"x-", "x-", true},
        {"a1-2", "a1-2", true},
        {de32, de32, true},
        {de32 + "b", formato, false},
        {"", formato, false},
        {"   ", formato, false},
        {"-x", formato, false},
        {"a b", formato, false},
        {"ação", formato, false},
        {"a_b", formato, false},
        {"a/b", formato, false},
        {"..", formato, false},
        {"\u0130stanbul", formato, false},  // İ vira i + ponto combinante: não é ASCII
        {"Principal", "já existe uma conta chamada principal", false},
        {"PRINCIPAL", "já existe uma conta chamada principal", false},
        {" principal ", "já existe uma conta chamada principal", false},
    };
    // The cases share one home, so accepted names pile up and are compared together at the end. A
    // new successful case must yield a name not used yet, or it will be refused as existing, and
    // it must be added to the final list.
    for (const auto& c : casos) {
        auto r = adicionar_conta(c.entrada);
        if (c.ok) {
            ASSERT_TRUE(r) << c.entrada << ": " << r.error();
            EXPECT_TRUE(fs::is_directory(contas_dir() / c.esperado)) << c.entrada;
        } else {
            ASSERT_FALSE(r) << c.entrada;
            EXPECT_EQ(r.error(), c.esperado) << c.entrada;
        }
    }
    // Nada além do que foi aceito apareceu.
    EXPECT_EQ(listar_contas(), (Lista{"principal", "a1-2", de32, "cliente-x", "kelvin", "trabalho", "x-"}));
}

// A plain file takes the name even though the listing ignores it, so the duplicate check can't
// rely on listar_contas. The message carries the lowercased name, not the one typed.
TEST_F(Contas, AlgoJaExistenteComOMesmoNome) {
    gravar(contas_dir() / "trabalho", "arquivo comum");
    auto r = adicionar_conta("Trabalho");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "já existe uma conta chamada trabalho");
    EXPECT_EQ(listar_contas(), Lista{"principal"});
    ASSERT_TRUE(adicionar_conta("dois"));
    // Adding the same account twice is an error, not a silent success.
    auto de_novo = adicionar_conta("dois");
    ASSERT_FALSE(de_novo);
    EXPECT_EQ(de_novo.error(), "já existe uma conta chamada dois");
}

// Byte order puts '-' (0x2D) before '9' (0x39), 'T' (0x54) and 'c' (0x63), so uppercase names come
// before lowercase ones. "principal" is placed first regardless of sorting.
TEST_F(Contas, ListagemOrdenadaPorBytesSemOcultasNemArquivos) {
    // "-z" and "Trabalho" would not come out of adicionar_conta, yet they are listed: folders made
    // by hand don't go through the rules for new names. A real folder called "principal" adds a
    // second entry in its sorted place.
    for (auto n : {"cliente", "Trabalho", "9a", "-z", ".removidas", ".oculta", "principal"}) fs::create_directories(contas_dir() / n);
    gravar(contas_dir() / "arquivo", "x");
    fs::create_directories(casa.raiz() / "alvo");
    // A link to a folder counts as an account; a link whose target is missing doesn't.
    fs::create_directory_symlink(casa.raiz() / "alvo", contas_dir() / "ligada");
    fs::create_directory_symlink(casa.raiz() / "nao-existe", contas_dir() / "quebrada");
    // Nome que não é UTF-8 válido não vira conta.
    fs::create_directories(contas_dir() / std::string("ruim\xff"));
    EXPECT_EQ(listar_contas(), (Lista{"principal", "-z", "9a", "Trabalho", "cliente", "ligada", "principal"}));
}

// The main account is split in two places: its state file sits in the home, next to .claude, and
// its login inside .claude. Other accounts keep both in their own folder, so paths must come from
// these functions and not be built by hand.
TEST_F(Contas, PastasEArquivosDaConta) {
    EXPECT_EQ(pasta_da_conta("principal"), casa.casa() / ".claude");
    EXPECT_EQ(arquivo_de_estado("principal"), casa.casa() / ".claude.json");
    EXPECT_EQ(arquivo_de_login("principal"), casa.casa() / ".claude" / ".credentials.json");
    EXPECT_EQ(pasta_da_conta("x"), contas_dir() / "x");
    EXPECT_EQ(arquivo_de_estado("x"), contas_dir() / "x" / ".claude.json");
    EXPECT_EQ(arquivo_de_login("x"), contas_dir() / "x" / ".credentials.json");
    // Absent, empty and "principal" mean the same thing here: there is no separate configuration
    // folder to point to.
    EXPECT_EQ(config_dir_da_conta(std::nullopt), std::nullopt);
    EXPECT_EQ(config_dir_da_conta(""), std::nullopt);
    EXPECT_EQ(config_dir_da_conta("principal"), std::nullopt);
    EXPECT_EQ(config_dir_da_conta("x"), contas_dir() / "x");
}

// Absent, empty and "principal" pass without any folder existing. Other names must match exactly:
// nothing is lowercased as in adicionar_conta, so "trabalho" fails when the folder is "Trabalho".
TEST_F(Contas, ConferirConta) {
    fs::create_directories(contas_dir() / "Trabalho");
    EXPECT_TRUE(conferir_conta(std::nullopt));
    EXPECT_TRUE(conferir_conta(""));
    EXPECT_TRUE(conferir_conta("principal"));
    EXPECT_TRUE(conferir_conta("Trabalho"));
    auto r = conferir_conta("trabalho");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "a conta trabalho não existe");
}

// Removing is a move, not a deletion: the folder goes to .removidas with its contents, and the
// returned list no longer has the account.
TEST_F(Contas, RemoverMoveParaRemovidasEONomeVoltaALivre) {
    ASSERT_TRUE(adicionar_conta("trabalho"));
    gravar(contas_dir() / "trabalho" / "dentro.txt", "guardado");
    auto r = remover_conta("trabalho");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, Lista{"principal"});
    // The final name has a suffix not known beforehand, so the folder is scanned and must hold
    // exactly one entry.
    std::vector<fs::path> removidas;
    for (auto& e : fs::directory_iterator(contas_dir() / ".removidas")) removidas.push_back(e.path());
    ASSERT_EQ(removidas.size(), 1u);
    const std::string nome = removidas[0].filename().string();
    // The suffix is a number of at least 13 digits without a leading zero: one digit from 1 to 9,
    // then 12 or more of any kind.
    EXPECT_TRUE(std::regex_match(nome, std::regex("trabalho-[1-9][0-9]{12,}"))) << nome;
    EXPECT_EQ(ler_tudo(removidas[0] / "dentro.txt"), "guardado");
    // The record includes the destination, which is how a removed folder can be found again.
    EXPECT_NE(ler_tudo(casa.registro()).find(" conta removida: trabalho → " + removidas[0].string() + "\n"), std::string::npos);

    // O mesmo nome pode voltar, com pasta nova e vazia.
    ASSERT_TRUE(adicionar_conta("trabalho"));
    // An empty folder shows that the new account doesn't inherit the files of the removed one.
    EXPECT_TRUE(fs::is_empty(contas_dir() / "trabalho"));
}

// The same message covers an empty name, the main account, a hidden folder, wrong case, an unknown
// name and a name with a path separator.
TEST_F(Contas, RemoverRecusa) {
    fs::create_directories(contas_dir() / "Trabalho");
    // These folders really exist, so refusing "principal" and ".removidas" comes from the rule on
    // the name and not from a missing folder.
    fs::create_directories(contas_dir() / "principal");
    fs::create_directories(contas_dir() / ".removidas");
    for (auto n : {"", "principal", ".removidas", "trabalho", "nada", "../Trabalho"}) {
        auto r = remover_conta(n);
        ASSERT_FALSE(r) << n;
        EXPECT_EQ(r.error(), "esta conta não pode ser removida") << n;
    }
    // The refused calls, including the one with different case, must leave the folder where it
    // was.
    EXPECT_TRUE(fs::is_directory(contas_dir() / "Trabalho"));
    auto r = remover_conta("Trabalho");
    ASSERT_TRUE(r) << r.error();
    // The remaining folder called "principal" is listed after the fixed entry, hence the repeated
    // name.
    EXPECT_EQ(*r, (Lista{"principal", "principal"}));
}

// Case is ignored. "CLAUDE" is a bare prefix, so "ClaudeCode" matches, while "ANTHROPIC_" needs
// its underscore, so "ANTHROPICX" passes. OTEL_RESOURCE_ATTRIBUTES must match the whole name, and
// only when the second argument is true.
TEST_F(Contas, FiltroDoAmbienteDoClaude) {
    struct Caso {
        const char* nome;
        bool sem_otel, com_otel;
    };
    const Caso casos[] = {
        {"CLAUDE_CONFIG_DIR", true, true},
        {"claude_code_x", true, true},
        {"ClaudeCode", true, true},
        {"CLAUDE", true, true},
        {"ANTHROPIC_API_KEY", true, true},
        {"anthropic_base_url", true, true},
        {"CLAUD", false, false},
        {"ANTHROPIC", false, false},
        {"ANTHROPICX", false, false},
        {"XCLAUDE", false, false},
        {"OTEL_RESOURCE_ATTRIBUTES", false, true},
        {"otel_resource_attributes", false, true},
        {"OTEL_RESOURCE_ATTRIBUTES_X", false, false},
        {"PATH", false, false},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(variavel_filtrada(c.nome, false), c.sem_otel) << c.nome;
        EXPECT_EQ(variavel_filtrada(c.nome, true), c.com_otel) << c.nome;
    }
}

// Each account is read on its own, so a missing, malformed or half-written state in one leaves the
// others complete.
TEST_F(Contas, DetalhesLidosDoQueOClaudeGuarda) {
    // principal: o estado fica na pasta pessoal; o login, dentro de .claude.
    gravar(casa.casa() / ".claude.json",
           R"({"oauthAccount":{"emailAddress":"eu@x.com","organizationName":"Org","planDisplayName":"Max"},"remoteDialogSeen":true})");
    // An empty object is enough for logada to be true: what counts is that the login file exists,
    // not what it holds.
    gravar(casa.casa() / ".claude" / ".credentials.json", "{}");
    // A decoy: for the main account the state is in the home, and reading this one would bring up
    // the wrong e-mail.
    gravar(casa.casa() / ".claude" / ".claude.json", R"({"oauthAccount":{"emailAddress":"errado@x.com"}})");
    // Feita à mão e nunca usada.
    fs::create_directories(contas_dir() / "nova");
    // E-mail que não é texto; o resto ainda vale. remoteDialogSeen em texto não conta.
    gravar(contas_dir() / "numero" / ".claude.json",
           R"({"oauthAccount":{"emailAddress":5,"organizationName":"O2","planDisplayName":"Pro"},"remoteDialogSeen":"true"})");
    // No meio de uma gravação: JSON truncado.
    gravar(contas_dir() / "truncada" / ".claude.json", R"({"oauthAccount":{"emailAddress":"a@b)");
    // Login and state are independent: this account shows as logged in although its truncated
    // state yields no e-mail, organization or plan.
    gravar(contas_dir() / "truncada" / ".credentials.json", "{}");
    // .credentials.json como pasta não é login.
    fs::create_directories(contas_dir() / "zpasta" / ".credentials.json");

    auto d = contas_detalhe();
    ASSERT_EQ(d.size(), 5u);
    // One line of JSON per account lets a single comparison check account order, key order and
    // that unknown values come out as null.
    std::string json;
    for (auto& x : d) json += escrever_compacto(para_json(x)) + "\n";
    const std::string c = contas_dir().string();
    EXPECT_EQ(json,
              R"({"nome":"principal","pasta":")" + (casa.casa() / ".claude").string() +
                  R"(","logada":true,"email":"eu@x.com","organizacao":"Org","plano":"Max","removivel":false,"remotoVisto":true})"
                  "\n"
                  R"({"nome":"nova","pasta":")" + c + R"(/nova","logada":false,"email":null,"organizacao":null,"plano":null,"removivel":true,"remotoVisto":false})"
                  "\n"
                  R"({"nome":"numero","pasta":")" + c + R"(/numero","logada":false,"email":null,"organizacao":"O2","plano":"Pro","removivel":true,"remotoVisto":false})"
                  "\n"
                  R"({"nome":"truncada","pasta":")" + c + R"(/truncada","logada":true,"email":null,"organizacao":null,"plano":null,"removivel":true,"remotoVisto":false})"
                  "\n"
                  R"({"nome":"zpasta","pasta":")" + c + R"(/zpasta","logada":false,"email":null,"organizacao":null,"plano":null,"removivel":true,"remotoVisto":false})"
                  "\n");
}

// Each bad state leaves its account in the list with default values; it doesn't remove the account
// or make the call fail.
TEST_F(Contas, DetalhesComEstadoRuim) {
    // BOM, membro repetido e outro tipo no topo: tudo vale por vazio, sem afetar as outras contas.
    gravar(casa.casa() / ".claude.json", "\xEF\xBB\xBF{\"remoteDialogSeen\":true}");
    // Both copies of the member say true, so a result of false proves that the whole document is
    // rejected, not that one of the copies was chosen.
    gravar(contas_dir() / "dup" / ".claude.json", R"({"remoteDialogSeen":true,"remoteDialogSeen":true})");
    gravar(contas_dir() / "lista" / ".claude.json", R"([{"remoteDialogSeen":true}])");
    // The control case: the same member in a well-formed file is read as true.
    gravar(contas_dir() / "boa" / ".claude.json", R"({"remoteDialogSeen":true})");
    auto d = contas_detalhe();
    ASSERT_EQ(d.size(), 4u);
    // Indexes follow the listing: 0 is principal, then boa, dup and lista in byte order.
    EXPECT_FALSE(d[0].remoto_visto);
    EXPECT_EQ(d[1].nome, "boa");
    EXPECT_TRUE(d[1].remoto_visto);
    EXPECT_FALSE(d[2].remoto_visto);
    EXPECT_FALSE(d[3].remoto_visto);
}

// Um .claude.json de 120 MiB (abaixo do teto de 128 MiB) quase todo de arranjos vazios no histórico
// de um projeto: a leitura conferida custa o tamanho do arquivo e pouco mais, e dá o que se lê dele.
// Antes, montar a árvore inteira chegava perto de 4 GB.
TEST_F(Contas, EstadoGrandeLidoSemMontarAArvore) {
    const fs::path arquivo = casa.casa() / ".claude.json";
    std::uint64_t tamanho = 0;
    {
        // The enclosing block destroys the stream, which writes out the buffer and closes the file
        // before anyone reads it.
        std::ofstream f(arquivo, std::ios::binary);
        f << R"({"oauthAccount":{"emailAddress":"eu@x.com","x":[1]},"projects":{"/p":{"history":[)";
        std::string bloco;
        // Each block has 2^18 copies of three bytes, 786432 bytes; 160 blocks make 125829120
        // bytes, exactly 120 MiB, with almost 42 million empty arrays.
        for (int i = 0; i < (1 << 18); ++i) bloco += "[],";
        for (int i = 0; i < 160; ++i) f << bloco;
        // The last "[]" has no comma, which keeps the JSON valid after the repeated blocks. The
        // two members checked later come after the history, so the reader has to get through it to
        // find them.
        f << R"([]],"hasTrustDialogAccepted":true}},"remoteDialogSeen":true})";
        tamanho = static_cast<std::uint64_t>(f.tellp());
    }
    ASSERT_GT(tamanho, 115ull << 20);
    ASSERT_LT(tamanho, kTetoDoEstadoDoClaude);
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    // Writing 5 to clear_refs makes Linux restart the VmHWM peak from the current resident memory.
    // Taking the base right after it means the difference measures the two reads below, not the
    // building of the file.
    const std::uint64_t base = teste::memoria_do_processo("VmRSS");
    const auto d = contas_detalhe();
    const auto confiados = projetos_confiados_no_claude(std::nullopt);
    // Taken before the assertions, so that their own allocations don't enter the measurement.
    const std::uint64_t pico = teste::memoria_do_processo("VmHWM") - base;
    RecordProperty("pico_mib", std::to_string(pico >> 20));
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].email, "eu@x.com");
    EXPECT_TRUE(d[0].remoto_visto);
    EXPECT_EQ(confiados, std::set<std::string>{"/p"});
    // The allowance is the file plus 16 MiB, about 136 MiB here. One full copy of the file in
    // memory fits; a second one at the same time doesn't.
    EXPECT_LE(pico, tamanho + (16ull << 20)) << "pico de " << (pico >> 20) << " MiB para " << (tamanho >> 20) << " MiB";
}

// Várias leituras ao mesmo tempo da mesma versão ruim (a sonda de cada conta, a confiança, os
// detalhes correm em threads): uma cópia só, igual byte a byte, e um aviso só, que diz onde ela está.
TEST_F(Contas, LeiturasAoMesmoTempoFazemUmaCopiaSo) {
    // Notices aren't tied to the fixture, so those from earlier tests are cleared first; otherwise
    // the count of one below would not hold.
    esquecer_avisos_de_estado();
    std::string bytes = R"({"oauthAccount":{"emailAddress":"eu@x.com"},"nota":")";
    // The 0xFF byte inside the string isn't valid UTF-8 and is the only thing wrong with the file.
    // The 4 MiB of text make each read long enough to overlap with the others.
    bytes += std::string(4u << 20, 'a') + "\xFF\"}";
    const fs::path arquivo = casa.casa() / ".claude.json";
    gravar(arquivo, bytes);
    std::vector<std::thread> threads;
    std::atomic<int> prontas{0};
    // The number of threads must equal the 8 awaited in the loop inside the lambda; with fewer,
    // they would spin forever.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            // Each thread announces itself and then waits for the rest, so the reads start almost
            // together instead of one after another.
            ++prontas;
            while (prontas < 8) std::this_thread::yield();
            // Every reader gets null, whether or not it was the one that made the copy.
            EXPECT_TRUE(ler_estado_do_claude("principal").is_null());
        });
    // Joining comes before looking at the disk and the notices, and also keeps the captured
    // counter alive while threads still use it.
    for (auto& t : threads) t.join();
    // Gathers everything beginning with .claude.json except the original, so a second copy with
    // another suffix or a leftover partial file would show up.
    std::vector<std::string> copias;
    for (const auto& e : fs::directory_iterator(casa.casa()))
        if (e.path() != arquivo && e.path().filename().string().starts_with(".claude.json")) copias.push_back(e.path().filename().string());
    EXPECT_EQ(copias, std::vector<std::string>{".claude.json.ilegivel"});
    EXPECT_EQ(ler_tudo(casa.casa() / ".claude.json.ilegivel"), bytes);
    const auto avisos = avisos_de_estado();
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_EQ(avisos[0].copia, (casa.casa() / ".claude.json.ilegivel").string());
    // Asking for the copy again, when it already exists, still reports success.
    EXPECT_TRUE(resguardar_estado_do_claude("principal"));
}
