/*
 * Keeps track of the processes born from the program's tabs and ends or collects them. One path
 * asks the user's systemd over D-Bus to put processes into transient scopes, which can later be
 * killed as a unit. The other works from the process list: it finds processes by a mark in their
 * environment, and adopts, reaps or kills orphans. Both build on `marca_da_aba`, which joins this
 * program's pid and the tab number. The session id separates this program's own processes from
 * those of the tabs.
 */
#include "plataforma/contencao.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <set>

#include "comum/erro.hpp"
#include "plataforma/arvore.hpp"
#include "plataforma/barramento.hpp"
#include "plataforma/dbus_interno.hpp"
#include "plataforma/janelas_na_tela.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/threads.hpp"

namespace uvo::plataforma {

namespace {

// Reads until the end or the ceiling, without asking the size first, since files in /proc report
// zero. The ceiling is tested before each read, so the result may pass it by less than one buffer.
// A file that does not open gives an empty text.
std::string ler_arquivo_pequeno(const std::string& caminho, std::size_t teto) {
    std::string r;
    int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return r;
    char buf[4096];
    while (r.size() < teto) {
        auto n = ler_alguns(fd, buf, sizeof buf);
        if (!n || *n == 0) break;
        r.append(buf, *n);
    }
    ::close(fd);
    return r;
}

// O ambiente inicial do processo tem a entrada exata "NOME=valor" (ou, com `prefixo`, uma entrada
// que começa assim)?
bool ambiente_tem(int pid, std::string_view entrada, bool prefixo = false) {
    // Entries are separated by NUL and compared whole, so "X=7-1" does not match "X=7-10" unless
    // `prefixo` is set. An unreadable environment comes back empty and matches nothing.
    const std::string amb = ler_arquivo_pequeno("/proc/" + std::to_string(pid) + "/environ", 1 << 20);
    for (std::size_t i = 0; i < amb.size();) {
        std::size_t f = amb.find('\0', i);
        if (f == std::string::npos) f = amb.size();
        std::string_view e = std::string_view(amb).substr(i, f - i);
        if (prefixo ? e.starts_with(entrada) : e == entrada) return true;
        i = f + 1;
    }
    return false;
}

// ---- D-Bus ----

using dbus::texto_do_gerror;
using dbus::Conexao;

struct SoltarVariante {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};

// A resposta negativa fica guardada: sem gerenciador, cada aba não paga a pergunta de novo.
std::mutex trava_do_gerenciador;
// Both variables are read and written under the lock above. Once set, the flag is not cleared
// here, so the refusal lasts until the process ends.
bool gerenciador_ausente = false;
std::string motivo_da_ausencia;

// Success is not remembered: each call connects and asks again. The lock is not held during the
// D-Bus calls, so a slow bus does not block other threads on it.
std::expected<Conexao, std::string> conectar() {
    {
        std::lock_guard lk(trava_do_gerenciador);
        if (gerenciador_ausente) return std::unexpected(motivo_da_ausencia);
    }
    // Each failure below must leave through here, or the next call would repeat the wait.
    auto falhou = [](std::string motivo) -> std::expected<Conexao, std::string> {
        std::lock_guard lk(trava_do_gerenciador);
        gerenciador_ausente = true;
        motivo_da_ausencia = motivo;
        return std::unexpected(std::move(motivo));
    };
    // Sem o "autolaunch" da GLib (que iniciaria um barramento novo, sem gerenciador nenhum).
    auto endereco = endereco_da_sessao();
    if (!endereco) return falhou(endereco.error());
    // O prazo só pega um barramento calado: a resposta ausente fica guardada para o programa todo.
    auto conexao = dbus::conectar_com_prazo(*endereco, std::chrono::milliseconds(5000));
    if (!conexao) return falhou(conexao.error());
    GError* erro = nullptr;
    // Alguém atende pelo nome do gerenciador?
    std::unique_ptr<GVariant, SoltarVariante> dono(g_dbus_connection_call_sync(
        conexao->get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.freedesktop.systemd1"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000,
        nullptr, &erro));
    if (!dono) return falhou(texto_do_gerror(erro));
    gboolean tem = FALSE;
    g_variant_get(dono.get(), "(b)", &tem);
    if (!tem) return falhou("nenhum gerenciador systemd do usuário no barramento da sessão");
    return std::move(*conexao);
}

// The slash before and the line break after make the name match as the whole last part of the
// cgroup path, not as a piece of a longer one. A process that is gone has no file to read, and the
// answer is false.
bool pid_no_escopo(int pid, const std::string& unidade) {
    const std::string cg = ler_arquivo_pequeno("/proc/" + std::to_string(pid) + "/cgroup", 65536);
    return cg.find("/" + unidade + "\n") != std::string::npos;
}

// A sessão deste programa: nenhum processo de aba está nela (cada aba tem sessão própria, e
// ninguém entra na sessão de outro).
int nossa_sessao() { return static_cast<int>(::getsid(0)); }

std::atomic<bool> eh_colhedor{false};

}  // namespace

// For pid 4321 and tab 7 the mark is "4321-7". `encerrar_orfaos` relies on the pid coming first,
// followed by the dash.
std::string marca_da_aba(std::uint32_t aba) { return std::to_string(::getpid()) + "-" + std::to_string(aba); }

std::vector<int> processos_com_a_marca(std::string_view marca) {
    std::vector<int> r;
    if (marca.empty()) return r;
    const std::string entrada = std::string(kVariavelDaMarca) + "=" + std::string(marca);
    const int eu = ::getpid();
    const int sessao = nossa_sessao();
    for (const auto& p : listar_processos()) {
        // Leaves out this process, its whole session and those no longer alive, whose environment
        // has nothing left to compare.
        if (p.pid == eu || p.sessao == sessao || !p.vivo()) continue;
        if (ambiente_tem(p.pid, entrada)) r.push_back(p.pid);
    }
    return r;
}

bool gerenciador_de_escopos_responde() { return static_cast<bool>(conectar()); }

namespace {

// Um escopo transitório novo com `pids` (que o gerenciador tira de onde estiverem); espera o
// primeiro estar nele.
std::expected<void, std::string> criar_escopo(const std::string& unidade, const std::vector<int>& pids,
                                              const char* descricao, std::chrono::milliseconds prazo) {
    auto conexao = conectar();
    if (!conexao) return std::unexpected(conexao.error());
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a(sv)"));
    GVariantBuilder lista;
    g_variant_builder_init(&lista, G_VARIANT_TYPE("au"));
    // The manager expects unsigned 32-bit pids, so the type here must agree with the "au" of the
    // builder.
    for (int p : pids) g_variant_builder_add(&lista, "u", static_cast<guint32>(p));
    g_variant_builder_add(&props, "(sv)", "PIDs", g_variant_builder_end(&lista));
    g_variant_builder_add(&props, "(sv)", "Description", g_variant_new_string(descricao));
    // Acabado o que está nela, a unidade some mesmo que algo nela tenha falhado.
    g_variant_builder_add(&props, "(sv)", "CollectMode", g_variant_new_string("inactive-or-failed"));
    GError* erro = nullptr;
    // The call consumes the floating parameters and the `props` builder, so neither is released
    // here. The null stands for an empty list of auxiliary units. The reply is only the path of a
    // queued job.
    std::unique_ptr<GVariant, SoltarVariante> job(g_dbus_connection_call_sync(
        conexao->get(), "org.freedesktop.systemd1", "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager",
        "StartTransientUnit", g_variant_new("(ssa(sv)a(sa(sv)))", unidade.c_str(), "fail", &props, nullptr),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(prazo.count()), nullptr, &erro));
    if (!job) return std::unexpected(texto_do_gerror(erro));
    // O trabalho do gerenciador é assíncrono: o pid muda de cgroup logo depois da resposta.
    const auto limite = std::chrono::steady_clock::now() + prazo;
    // The deadline is shared by all the pids, not renewed for each one. It is separate from the
    // limit of the call above, so the function may take about twice `prazo`, plus the connection.
    for (int pid : pids)
        while (!pid_no_escopo(pid, unidade)) {
            // Um que acabou no meio não entra mais: não é espera nenhuma.
            if (::kill(pid, 0) != 0) break;
            if (std::chrono::steady_clock::now() >= limite)
                return std::unexpected("o processo " + std::to_string(pid) + " não entrou no escopo " + unidade);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    return {};
}

}  // namespace

std::expected<std::string, std::string> por_em_escopo(int pid, std::uint32_t aba, int outro, std::chrono::milliseconds prazo) {
    const std::string unidade = "uvo-p3-aba-" + marca_da_aba(aba) + ".scope";
    std::vector<int> pids{pid};
    // Zero or less means there is no second process.
    if (outro > 0) pids.push_back(outro);
    auto r = criar_escopo(unidade, pids, "UVO: aba de terminal ou sessão", prazo);
    if (!r) return std::unexpected(r.error());
    return unidade;
}

std::expected<void, std::string> tirar_do_escopo(const std::vector<int>& pids, std::chrono::milliseconds prazo) {
    if (pids.empty()) return {};
    // The first pid goes into the name, so moving another group gives another unit instead of
    // colliding with this one.
    const std::string unidade = "uvo-p3-janela-" + std::to_string(::getpid()) + "-" + std::to_string(pids.front()) + ".scope";
    return criar_escopo(unidade, pids, "UVO: programa com janela aberto por uma sessão", prazo);
}

// The signal goes to all the processes of the unit. Success means the manager accepted the
// request; nothing here waits for the processes to end.
std::expected<void, std::string> matar_escopo(const std::string& unidade) {
    auto conexao = conectar();
    if (!conexao) return std::unexpected(conexao.error());
    GError* erro = nullptr;
    std::unique_ptr<GVariant, SoltarVariante> r(g_dbus_connection_call_sync(
        conexao->get(), "org.freedesktop.systemd1", "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager",
        "KillUnit", g_variant_new("(ssi)", unidade.c_str(), "all", SIGKILL), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000,
        nullptr, &erro));
    if (!r) return std::unexpected(texto_do_gerror(erro));
    return {};
}

// ---- Colhedor de órfãos ----

std::expected<void, std::string> tornar_colhedor_de_orfaos() {
    // From here on, a descendant whose parent dies becomes a child of this process instead of
    // going to init, which is what lets the functions below find orphans by `ppid`.
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) return std::unexpected(ultimo_erro());
    eh_colhedor = true;
    return {};
}

bool colhedor_de_orfaos() { return eh_colhedor.load(); }

// An adopted orphan is a direct child that this program did not start through `processo` and that
// lives in another session.
std::vector<int> orfaos_adotados() {
    std::vector<int> r;
    const int eu = ::getpid();
    const int sessao = nossa_sessao();
    for (const auto& p : listar_processos())
        if (p.ppid == eu && p.sessao != sessao && !iniciado_por_processo(p.pid)) r.push_back(p.pid);
    return r;
}

// Counts only those that `colher_se_adotado` confirms, since the list is a snapshot and the state
// may have changed.
std::size_t colher_orfaos() {
    std::size_t n = 0;
    const int eu = ::getpid();
    const int sessao = nossa_sessao();
    for (const auto& p : listar_processos())
        if (p.ppid == eu && p.sessao != sessao && !p.vivo() && colher_se_adotado(p.pid)) ++n;
    return n;
}

void encerrar_orfaos(int passadas, std::chrono::milliseconds pausa) {
    // Um programa com janela que uma aba abriu (e que o programa adotou quando o guardião dela saiu)
    // fica, com os descendentes dele.
    const auto janelas = JanelasNaTela::agora();
    // Kept across the passes, with the start time next to the pid, so that a reused pid does not
    // inherit the exemption.
    std::set<std::pair<int, unsigned long long>> com_janela;
    for (int i = 0; i < passadas; ++i) {
        const int eu = ::getpid();
        const int sessao = nossa_sessao();
        auto lista = listar_processos();
        // Os adotados que vieram das abas deste programa (a marca de uma delas) e os descendentes
        // deles. Um adotado sem marca fica: é o navegador que o xdg-open deixou de pé, por exemplo.
        const std::string das_abas = std::string(kVariavelDaMarca) + "=" + std::to_string(eu) + "-";
        // The closing dash matters: the prefix "12-" does not match a mark "123-4" from another
        // program.
        std::set<int> alvos;
        for (const auto& p : lista)
            if (p.ppid == eu && p.sessao != sessao && p.vivo() && !iniciado_por_processo(p.pid) &&
                ambiente_tem(p.pid, das_abas, true))
                alvos.insert(p.pid);
        // Repeats until a sweep adds nothing, because the list need not put parents first. With
        // target 10 and the list 30 (child of 20), 20 (child of 10), the first sweep adds 20, the
        // second 30, and the third ends it.
        for (bool mudou = true; mudou;) {
            mudou = false;
            for (const auto& p : lista)
                if (p.pid != eu && !alvos.contains(p.pid) && alvos.contains(p.ppid)) {
                    alvos.insert(p.pid);
                    mudou = true;
                }
        }
        std::set<int> fora;
        for (const auto& p : lista) {
            if (!alvos.contains(p.pid) || !p.vivo()) continue;
            if (com_janela.contains({p.pid, p.inicio})) {
                fora.insert(p.pid);
            } else if (auto motivo = janelas.vazia() ? std::nullopt : janelas.por_que(p.pid)) {
                registrar_poupado(p.pid, p.inicio, *motivo);
                com_janela.insert({p.pid, p.inicio});
                fora.insert(p.pid);
            }
        }
        // The exemption goes down the tree, not up: if 10 started 20, which has a window, and 20
        // started 30, then 20 and 30 stay and 10 is still killed.
        for (bool mudou = true; mudou;) {
            mudou = false;
            for (const auto& p : lista)
                if (!fora.contains(p.pid) && fora.contains(p.ppid)) {
                    fora.insert(p.pid);
                    mudou = true;
                }
        }
        for (int p : fora) alvos.erase(p);
        bool matou = false;
        // Goes by the whole record, not the bare pid, because the number may have passed to
        // another process since the list was taken.
        for (const auto& p : lista)
            if (alvos.contains(p.pid) && p.vivo() && matar_se_for_o_mesmo(p)) matou = true;
        (void)colher_orfaos();
        // With nothing killed there is nothing new to look for. Otherwise another pass catches
        // children created after the list was read.
        if (!matou) return;
        if (i + 1 < passadas) std::this_thread::sleep_for(pausa);
    }
    (void)colher_orfaos();
}

ColhedorDeOrfaos::ColhedorDeOrfaos(std::chrono::milliseconds intervalo) {
    thread_ = std::thread([this, intervalo] {
        nomear_esta_thread("colhedor");
        std::unique_lock lk(trava_);
        while (!parar_) {
            // The lock is released during the sweep, so `parar` can set the flag without waiting
            // for it.
            lk.unlock();
            (void)colher_orfaos();
            lk.lock();
            // The condition is tested before sleeping, so a stop requested during the sweep is
            // seen at once instead of after `intervalo`.
            acordar_.wait_for(lk, intervalo, [&] { return parar_; });
        }
    });
}

ColhedorDeOrfaos::~ColhedorDeOrfaos() { parar(); }

void ColhedorDeOrfaos::parar() {
    {
        std::lock_guard lk(trava_);
        // Set under the lock, or the notice could fall between the test and the sleep and be lost.
        parar_ = true;
    }
    acordar_.notify_all();
    // Waits for a sweep in progress to finish. After the join the thread is no longer joinable, so
    // the destructor may call this again after an explicit stop.
    if (thread_.joinable()) thread_.join();
}

}  // namespace uvo::plataforma
