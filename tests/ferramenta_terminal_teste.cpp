// Os diagnósticos de terminal da ferramenta: eco num pseudoterminal de verdade e ruido num cano.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "plataforma/processo.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// UVO_BINARIOS comes from the build as a string naming the folder of the built binaries, and Eco's
// exec fails with 127 if the program is not there.
const fs::path ferramenta = fs::path(UVO_BINARIOS) / "uvo-p3-ferramenta";

// Lê do descritor até o texto aparecer (ou o prazo passar); devolve tudo que veio.
std::string ler_ate(int fd, const std::string& esperado, std::string& acumulado,
                    std::chrono::milliseconds prazo = 10s) {
    // The deadline is on the steady clock, so a change of the system time neither cuts the wait
    // short nor stretches it.
    auto fim = std::chrono::steady_clock::now() + prazo;
    // The search covers the whole accumulated text, so a marker split between two reads is still
    // found, and one left over from an earlier call ends the wait at once.
    while (acumulado.find(esperado) == std::string::npos && std::chrono::steady_clock::now() < fim) {
        pollfd p{fd, POLLIN, 0};
        // The 50 ms slices let the loop look at the deadline again while nothing arrives.
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        // Zero is the end of a pipe, and a negative value also covers a pseudoterminal whose other
        // side has closed. What was read so far stays in acumulado.
        if (n <= 0) break;
        acumulado.append(buf, static_cast<std::size_t>(n));
    }
    return acumulado;
}

// Owns the child process and the master side of its terminal. A field set back to -1 means the
// test has already released it, and the destructor then leaves it alone.
struct Eco {
    int mestre = -1;
    pid_t pid = -1;
    Eco() {
        termios t{};
        cfmakeraw(&t);  // saída sem tradução: os bytes chegam como a ferramenta os escreveu
        // With ECHO on, typed bytes would come back twice. With ISIG on, byte 03 would become
        // SIGINT instead of reaching the program.
        t.c_lflag |= ICANON | ECHO | ISIG;  // a ferramenta é quem tem de desligar estes
        // ICRNL turns a typed 0d into 0a, so the case that expects "^M" and 0d passes only if the
        // tool switches it off.
        t.c_iflag |= ICRNL;
        winsize w{24, 80, 0, 0};
        pid = ::forkpty(&mestre, nullptr, &t, &w);
        if (pid == 0) {
            // SIGHUP ignorado: ao fechar o mestre o eco vê a leitura falhar, em vez de morrer pelo sinal.
            ::signal(SIGHUP, SIG_IGN);
            ::execl(ferramenta.c_str(), "uvo-p3-ferramenta", "eco", nullptr);
            ::_exit(127);
        }
    }
    ~Eco() {
        // SIGKILL ends the child whatever it is doing, and waitpid then collects it so that no
        // zombie remains.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (mestre >= 0) ::close(mestre);
    }
    void teclar(const std::string& s) { ASSERT_EQ(::write(mestre, s.data(), s.size()), (ssize_t)s.size()); }
    // With WNOHANG, waitpid gives 0 while the child is still running and its pid once it has
    // ended.
    bool vivo() { return ::waitpid(pid, nullptr, WNOHANG) == 0; }
};

// Pads by characters, because size() counts UTF-8 bytes: "␛[A" has 3 characters in 5 bytes and
// needs 17 spaces to reach column 20. From 20 characters on there is no padding, and the test
// keeps the subtraction from wrapping.
std::string linha(const std::string& visivel, std::size_t chars, const std::string& hex) {
    return visivel + std::string(chars < 20 ? 20 - chars : 0, ' ') + " │ " + hex + "\r\n";
}

}  // namespace

TEST(Eco, MostraCadaLeituraEIgnoraCtrlC) {
    Eco eco;
    ASSERT_GT(eco.pid, 0);
    std::string tudo;
    const std::string cabecalho =
        "\x1b[1meco\x1b[0m: cada linha é o que uma leitura entregou ao programa, já depois do pseudoterminal.\r\n"
        "Ctrl+C aparece como ^C e não encerra; feche a aba (Ctrl+Shift+W) para sair.\r\n\r\n";
    // Keys go out only after the header has arrived whole, so none of it gets mixed into the first
    // case.
    ler_ate(eco.mestre, cabecalho, tudo);
    ASSERT_EQ(tudo, cabecalho);

    struct Caso {
        std::string teclas, linha;
    };
    std::vector<Caso> casos = {
        {"\x03", linha("^C", 2, "03")},
        {"\x1b[A", linha("␛[A", 3, "1b 5b 41")},
        {"\r", linha("^M", 2, "0d")},
        {"a\tb", linha("a^Ib", 4, "61 09 62")},
        {"á", linha("á", 1, "c3 a1")},
        {"🙂", linha("🙂", 1, "f0 9f 99 82")},
        {"\x7f", linha("^?", 2, "7f")},
        {std::string(22, 'w'), std::string(22, 'w') + " │ " + [] {
             std::string h;
             for (int i = 0; i < 22; ++i) h += i ? " 77" : "77";
             return h;
         }() + "\r\n"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.linha);
        // Old text has to go, since both the search and the exact comparison below look at
        // everything accumulated.
        tudo.clear();
        eco.teclar(c.teclas);
        ler_ate(eco.mestre, c.linha, tudo);
        // Equality, not a search: a terminal echo or a second line for the same key would show up
        // here.
        EXPECT_EQ(tudo, c.linha);
        EXPECT_TRUE(eco.vivo());
    }
    // O terminal some: a leitura falha e o eco sai com 1.
    ::close(eco.mestre);
    // The descriptor is already closed, and its number could be reused before the destructor runs.
    eco.mestre = -1;
    int st = 0;
    ASSERT_EQ(::waitpid(eco.pid, &st, 0), eco.pid);
    // The child has been collected, so the destructor must not signal a pid that may now belong to
    // another process.
    eco.pid = -1;
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
}

TEST(Eco, EntradaQueNaoETerminalSaiComUm) {
    uvo::plataforma::Comando cmd;
    cmd.programa = ferramenta;
    cmd.argumentos = {"eco"};
    cmd.saida = uvo::plataforma::Fluxo::cano;
    auto p = uvo::plataforma::Processo::iniciar(cmd);
    ASSERT_TRUE(p);
    auto saida = p->tomar_saida();
    std::string tudo;
    char buf[4096];
    // Reads to the end before waiting, so the child cannot stall on a full pipe while the test
    // waits for it.
    for (;;) {
        auto n = uvo::plataforma::ler_alguns(saida.fd(), buf, sizeof buf);
        if (!n || *n == 0) break;
        tudo.append(buf, *n);
    }
    auto fim = p->esperar();
    ASSERT_TRUE(fim);
    EXPECT_EQ(fim->codigo, 1);
    // The header is printed even without a terminal, and the failure shows only in the exit code.
    EXPECT_TRUE(tudo.starts_with("\x1b[1meco\x1b[0m: ")) << tudo;
}

TEST(Ruido, LinhasColoridasRedesenhoESaidaFechadaTerminaComZero) {
    for (std::string taxa : {"0", "200"}) {
        SCOPED_TRACE(taxa);
        uvo::plataforma::Comando cmd;
        cmd.programa = ferramenta;
        cmd.argumentos = {"ruido", taxa};
        cmd.saida = uvo::plataforma::Fluxo::cano;
        auto p = uvo::plataforma::Processo::iniciar(cmd);
        ASSERT_TRUE(p);
        auto saida = p->tomar_saida();
        std::string tudo;
        ler_ate(saida.fd(), "redesenho 40\x1b[0m\x1b[3B\r", tudo, 20s);
        const std::string alfa = "abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789";
        // The number is right-aligned in 9 columns: 8 spaces before 1, and 7 before 40 further
        // down.
        EXPECT_TRUE(tudo.starts_with("\x1b[32m        1\x1b[0m \x1b[1m漢字とかな\x1b[0m " + alfa + "\r\n"));
        EXPECT_NE(tudo.find("\x1b[36m        5\x1b[0m \x1b[1mação, coração, pão, não\x1b[0m " + alfa + "\r\n"),
                  std::string::npos);
        // The redraw goes up three lines, clears that line, writes in 24-bit colour, comes down
        // three and returns to column one, so the next line starts where it would have started
        // anyway.
        EXPECT_NE(tudo.find("       40\x1b[0m \x1b[1mação, coração, pão, não\x1b[0m " + alfa +
                            "\r\n\x1b[3A\x1b[2K\x1b[38;2;255;176;32m⠋ redesenho 40\x1b[0m\x1b[3B\r"),
                  std::string::npos);
        // Fecha o lado de leitura: o próximo esvaziamento falha e o ruido sai com 0.
        saida.fechar();
        auto fim = p->esperar_por(20s);
        // Both levels must hold a value before the code is read through them.
        ASSERT_TRUE(fim && *fim);
        EXPECT_EQ((*fim)->codigo, 0);
    }
}
