// O lado do programa do guardião de cada aba (plataforma/guardiao/guardiao.hpp): iniciá-lo com o
// pedido, e a árvore que fala com ele pelos dois canos.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "comum/erro.hpp"
#include "plataforma/arvore.hpp"
#include "plataforma/guardiao/guardiao.hpp"

namespace uvo::plataforma {

namespace {

// Gives the read end first and the write end second. O_CLOEXEC keeps both ends out of other
// programs the process executes; a stray copy of a write end would stop the reader from seeing the
// end of the pipe.
std::expected<std::pair<Descritor, Descritor>, std::string> cano() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return std::unexpected(ultimo_erro());
    return std::pair{Descritor(p[0]), Descritor(p[1])};
}

// Collects one whole fixed-size message, since a read may return fewer bytes than asked. A pipe
// that ends midway counts as failure, and `m` may then be partly filled.
bool ler_mensagem(int fd, guardiao::Mensagem& m) {
    std::size_t lidos = 0;
    auto* b = reinterpret_cast<char*>(&m);
    while (lidos < sizeof m) {
        ssize_t r = ::read(fd, b + lidos, sizeof m - lidos);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        lidos += static_cast<std::size_t>(r);
    }
    return true;
}

// The regular-file test is needed because X_OK also succeeds on directories that can be entered.
bool eh_executavel(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::expected<std::filesystem::path, std::string> guardiao_ao_lado_de(const std::filesystem::path& programa) {
    auto g = programa.parent_path() / guardiao::kExecutavel;
    if (eh_executavel(g)) return g;
    return std::unexpected(g.string() + " não existe: compile com `scripts/compilar`");
}

std::expected<std::filesystem::path, std::string> caminho_do_guardiao() {
    auto programa = caminho_do_programa();
    if (!programa) return std::unexpected(programa.error());
    return guardiao_ao_lado_de(*programa);
}

// Starts the guardian, sends it the request and blocks until its first message tells whether the
// child began. On success the tree takes the program's ends of both pipes, and the caller gets the
// tree together with the guardian's process.
std::expected<Guardado, std::string> iniciar_guardado(const Comando& c, std::string marca,
                                                      const std::filesystem::path& executavel) {
    auto controle = cano();
    if (!controle) return std::unexpected(controle.error());
    auto noticias = cano();
    if (!noticias) return std::unexpected(noticias.error());

    // O pedido vai pelo cano, fora do argv (que o `ps` mostraria como se fosse o do filho). O
    // caminho relativo do programa é resolvido aqui: o filho muda de pasta antes do exec.
    std::filesystem::path programa = c.programa;
    if (!programa.empty() && programa.is_relative()) {
        std::error_code ec;
        if (auto abs = std::filesystem::absolute(programa, ec); !ec) programa = abs;
    }
    std::string bloco;
    // The first four fields are positional, so an empty one still contributes its NUL. With no
    // terminal, no folder, "/bin/ls", argv0 "ls" and one argument "-l", the block has 1+1+8+3+3 =
    // 16 bytes. Without an explicit argv0, the program's path goes in as the caller wrote it, not
    // the absolute one.
    for (const std::string& campo : {c.terminal ? c.terminal->string() : std::string(), c.pasta.string(),
                                     programa.string(), c.argv0 ? *c.argv0 : c.programa.string()})
        bloco.append(campo).push_back('\0');
    for (const auto& a : c.argumentos) bloco.append(a).push_back('\0');
    const auto tamanho = static_cast<std::uint32_t>(bloco.size());
    // The length does not count itself: those 16 bytes become 20 on the pipe.
    bloco.insert(0, reinterpret_cast<const char*>(&tamanho), sizeof tamanho);

    Comando g;
    g.programa = executavel;
    g.argv0 = guardiao::kExecutavel;
    g.ambiente = c.ambiente;
    g.nova_sessao = true;
    if (!c.terminal) {
        g.entrada = c.entrada;
        g.saida = c.saida;
        g.erro = c.erro;
    }
    g.extras = {controle->first.fd(), noticias->second.fd()};
    auto guardiao = Processo::iniciar(g);
    // The program must drop its copies of the guardian's ends before reading. If it kept the write
    // end of the news pipe, a guardian that died would never produce an end of file and the read
    // below would hang.
    controle->first.fechar();
    noticias->second.fechar();
    if (!guardiao) return std::unexpected(guardiao.error());

    // Um guardião que morreu antes de ler não prende a escrita (o erro cai na leitura a seguir).
    (void)escrever_tudo(controle->second.fd(), bloco);
    guardiao::Mensagem n;
    // In the first message, `valor` is the child's pid for kIniciado and an errno for kFalhou.
    // Silence or any other type ends the attempt, with the guardian killed and waited for.
    if (!ler_mensagem(noticias->first.fd(), n) || (n.tipo != guardiao::kIniciado && n.tipo != guardiao::kFalhou)) {
        (void)guardiao->matar();
        (void)guardiao->esperar();
        return std::unexpected(std::string("o guardião da aba não começou"));
    }
    if (n.tipo == guardiao::kFalhou) {
        (void)guardiao->esperar();
        return std::unexpected(texto_do_erro(n.valor));
    }
    // Taken before `*guardiao` is moved into the result.
    const int pid_do_guardiao = guardiao->pid();
    auto arvore = std::make_unique<ArvoreDeProcessos>(n.valor, std::move(marca));
    arvore->guardar(pid_do_guardiao, std::move(controle->second), std::move(noticias->first));
    return Guardado{std::move(*guardiao), std::move(arvore)};
}

// ---- A árvore com guardião ----

void ArvoreDeProcessos::guardar(int guardiao, Descritor controle, Descritor noticias) {
    guardiao_ = guardiao;
    // Ainda não colhido (é filho do programa): o pidfd é certamente o dele.
    pidfd_do_guardiao_ = std::make_shared<const Descritor>(abrir_pidfd(guardiao));
    controle_ = std::move(controle);
    noticias_ = std::move(noticias);
}

// kAcabar is the last order possible: it closes the control pipe whether or not the write worked,
// and later calls return false.
bool ArvoreDeProcessos::pedir_ao_guardiao(char ordem, int valor) {
    if (!controle_) return false;
    guardiao::Mensagem m;
    m.tipo = ordem;
    m.valor = valor;
    const bool ok = escrever_tudo(controle_.fd(), std::string_view(reinterpret_cast<const char*>(&m), sizeof m)).has_value();
    if (ordem == guardiao::kAcabar) controle_.fechar();
    return ok;
}

// Consumes one message and files it in `termino_` or `limpo_`, so whichever caller reads it, the
// other still finds it. True means only that a message was read, whatever its type; once the pipe
// ends, the answer stays false. Both callers hold `trava_noticias_`.
bool ArvoreDeProcessos::ler_noticia() {
    if (noticias_acabaram_) return false;
    guardiao::Mensagem n;
    if (!ler_mensagem(noticias_.fd(), n)) {
        noticias_acabaram_ = true;
        noticias_.fechar();
        return false;
    }
    if (n.tipo == guardiao::kTerminou && !termino_) {
        Termino t;
        // `valor` is a raw wait status: 768 means exit code 3, and 9 means death by signal 9.
        if (WIFEXITED(n.valor)) t.codigo = WEXITSTATUS(n.valor);
        else if (WIFSIGNALED(n.valor)) t.sinal = WTERMSIG(n.valor);
        termino_ = t;
        // `colhido_` is guarded by `trava_`, taken here while `trava_noticias_` is already held;
        // taking the two in the opposite order elsewhere could deadlock.
        std::lock_guard lk(trava_);
        colhido_ = true;
    } else if (n.tipo == guardiao::kLimpo) {
        limpo_ = true;
    }
    return true;
}

// Blocks in the read, with `trava_noticias_` held, until the child's end is known. Later calls
// answer at once from `termino_`.
std::expected<Termino, std::string> ArvoreDeProcessos::fim_guardado() {
    std::lock_guard lk(trava_noticias_);
    while (!termino_ && ler_noticia()) {
    }
    if (!termino_) return std::unexpected(std::string("o guardião da aba acabou sem o fim do filho"));
    return *termino_;
}

bool ArvoreDeProcessos::guardiao_limpo() {
    // O guardião já saiu: o cano chega ao fim logo depois das últimas notícias.
    std::lock_guard lk(trava_noticias_);
    // Reads to the end of the pipe, so calling this while the guardian still runs would block
    // until it closes its end.
    while (ler_noticia()) {
    }
    return limpo_;
}

// The returned copy keeps the descriptor open while a caller polls or signals through it, even if
// `soltar_guardiao` runs meanwhile.
std::shared_ptr<const Descritor> ArvoreDeProcessos::pidfd_do_guardiao() const {
    std::lock_guard lk(trava_);
    return pidfd_do_guardiao_;
}

void ArvoreDeProcessos::soltar_guardiao() {
    // Declared before the lock so that it is destroyed after the unlock: if this was the last
    // reference, the close happens outside `trava_`.
    std::shared_ptr<const Descritor> solto;
    std::lock_guard lk(trava_);
    solto = std::move(pidfd_do_guardiao_);
}

// A pidfd becomes readable when its process terminates, so this detects the exit without
// collecting it. False covers a missing pidfd, a poll error and an expired deadline.
bool ArvoreDeProcessos::esperar_guardiao(std::chrono::milliseconds prazo) const {
    const auto pidfd = pidfd_do_guardiao();
    if (!pidfd || !*pidfd) return false;
    struct pollfd p {pidfd->fd(), POLLIN, 0};
    const auto limite = std::chrono::steady_clock::now() + prazo;
    for (;;) {
        // Recomputed on each turn so that an EINTR does not extend the deadline. Rounding up turns
        // 0.3 ms left into 1 instead of 0, which would end the wait early; a deadline already past
        // becomes 0, a single check.
        auto resta = std::chrono::ceil<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now()).count();
        int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(resta, 0)));
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

// Sends the signal without waiting for the exit, and does nothing after `soltar_guardiao`.
void ArvoreDeProcessos::matar_guardiao() {
#ifdef SYS_pidfd_send_signal
    // Pelo pidfd: o guardião já colhido não é sinalizado, e o pid dele, reaproveitado, também não.
    if (const auto pidfd = pidfd_do_guardiao(); pidfd && *pidfd)
        (void)::syscall(SYS_pidfd_send_signal, pidfd->fd(), SIGKILL, nullptr, 0);
#endif
}

}  // namespace uvo::plataforma
