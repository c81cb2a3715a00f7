#include "plataforma/arvore.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "comum/erro.hpp"
#include "plataforma/contencao.hpp"
#include "plataforma/guardiao/guardiao.hpp"
#include "plataforma/janelas_na_tela.hpp"
#include "plataforma/processo.hpp"

namespace uvo::plataforma {

std::expected<void, std::string> ArvoreDeProcessos::esperar_termino() {
    if (guardada()) {
        auto t = fim_guardado();
        if (!t) return std::unexpected(t.error());
        return {};
    }
    for (;;) {
        siginfo_t info{};
        // WNOWAIT: o filho continua por colher, e seu pid continua nosso até a colheita.
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) return {};
        if (errno == EINTR) continue;
        return std::unexpected(ultimo_erro());
    }
}

void ArvoreDeProcessos::colher(const std::function<void()>& colher) {
    std::lock_guard lk(trava_);
    colher();
    colhido_ = true;
}

bool ArvoreDeProcessos::colhido() const {
    std::lock_guard lk(trava_);
    return colhido_;
}

std::expected<void, std::string> ArvoreDeProcessos::matar_filho() {
    std::lock_guard lk(trava_);
    if (colhido_) return {};
    // O guardião mata o filho enquanto ainda não o colheu: o pid é certamente o dele.
    if (guardada()) {
        (void)pedir_ao_guardiao(guardiao::kSinalizar, SIGKILL);
        return {};
    }
    if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return std::unexpected(ultimo_erro());
    return {};
}

std::set<int> ArvoreDeProcessos::da_aba(const std::vector<ProcessoNoSistema>& lista, bool lider_nosso,
                                        bool com_guardiao) const {
    const int eu = ::getpid();
    // Colhido o filho, a sessão só continua nossa se ninguém tomou o pid dela: se um processo com
    // esse pid existe, o número foi reaproveitado e a sessão é de outro.
    bool sessao_nossa = !guardada();
    if (!lider_nosso)
        for (const auto& p : lista)
            if (p.pid == pid_) sessao_nossa = false;
    std::set<int> alvos;
    if (lider_nosso) alvos.insert(pid_);
    if (sessao_nossa)
        for (const auto& p : lista)
            if (p.sessao == pid_ && p.pid != eu) alvos.insert(p.pid);
    // Os que fugiram da sessão e da linhagem (`setsid cmd &` num subshell): o ambiente os marca.
    for (int p : processos_com_a_marca(marca_)) alvos.insert(p);
    // Debaixo do guardião (só enquanto ele vive: o pid dele não é de outro).
    if (com_guardiao) alvos.insert(guardiao_);
    // Descendentes, mesmo os que abriram sessão própria.
    for (bool mudou = true; mudou;) {
        mudou = false;
        for (const auto& p : lista) {
            if (p.pid == eu || alvos.contains(p.pid)) continue;
            if (alvos.contains(p.ppid)) {
                alvos.insert(p.pid);
                mudou = true;
            }
        }
    }
    if (com_guardiao) alvos.erase(guardiao_);
    return alvos;
}

void ArvoreDeProcessos::tirar_poupados(std::set<int>& alvos, const std::vector<ProcessoNoSistema>& lista) const {
    std::set<int> fora;
    {
        std::lock_guard lk(trava_);
        if (poupados_.empty()) return;
        for (const auto& p : lista)
            for (const auto& q : poupados_)
                if (p.pid == q.pid && p.inicio == q.inicio) fora.insert(p.pid);
    }
    for (bool mudou = true; mudou;) {
        mudou = false;
        for (const auto& p : lista)
            if (!fora.contains(p.pid) && fora.contains(p.ppid)) {
                fora.insert(p.pid);
                mudou = true;
            }
    }
    for (int p : fora) alvos.erase(p);
}

std::vector<ProcessoNoSistema> ArvoreDeProcessos::poupar_janelas() {
    std::lock_guard uma_por_vez(trava_poupar_);
    std::vector<ProcessoNoSistema> novos;
    const auto janelas = JanelasNaTela::agora();
    if (janelas.vazia()) return novos;
    const auto lista = listar_processos();
    bool lider_nosso;
    {
        std::lock_guard lk(trava_);
        lider_nosso = !colhido_ && !guardada();
    }
    const auto pidfd = pidfd_do_guardiao();
    const bool com_guardiao = guardada() && pidfd && *pidfd && !esperar_guardiao(std::chrono::milliseconds(0));
    std::set<int> alvos = da_aba(lista, lider_nosso, com_guardiao);
    // Os que já estão poupados (e os descendentes deles) não contam de novo.
    tirar_poupados(alvos, lista);
    for (const auto& p : lista) {
        if (!alvos.contains(p.pid) || !p.vivo()) continue;
        if (auto motivo = janelas.por_que(p.pid)) {
            registrar_poupado(p.pid, p.inicio, *motivo);
            novos.push_back(p);
        }
    }
    std::lock_guard lk(trava_);
    poupados_.insert(poupados_.end(), novos.begin(), novos.end());
    return novos;
}

bool ArvoreDeProcessos::passada() {
    const int eu = ::getpid();
    auto lista = listar_processos();
    bool lider_nosso;
    bool poupa;
    {
        // Enquanto o filho não foi colhido o pid dele (e o do grupo) não pode ser de mais ninguém;
        // a lista, tirada antes, também só mostra o nosso com esse pid.
        std::lock_guard lk(trava_);
        // Com guardião, o filho nunca foi filho do programa: nem o pid nem a sessão são garantidos.
        lider_nosso = !colhido_ && !guardada();
        poupa = !poupados_.empty();
        // O grupo inteiro de uma vez, quando nada nele tem janela.
        if (lider_nosso && !poupa) (void)::killpg(pid_, SIGKILL);
    }
    std::unordered_map<int, const ProcessoNoSistema*> por_pid;
    for (const auto& p : lista) por_pid[p.pid] = &p;
    std::set<int> alvos = da_aba(lista, lider_nosso, false);
    tirar_poupados(alvos, lista);

    bool matou = false;
    for (int alvo : alvos) {
        auto it = por_pid.find(alvo);
        // Um marcado que nasceu depois da lista fica para a passada seguinte.
        if (it == por_pid.end() || !it->second->vivo() || alvo == eu) continue;
        if (matar_se_for_o_mesmo(*it->second)) matou = true;
    }
    return matou;
}

void ArvoreDeProcessos::definir_escopo(std::string unidade) {
    std::lock_guard lk(trava_);
    escopo_ = std::move(unidade);
}

void ArvoreDeProcessos::encerrar(int passadas, std::chrono::milliseconds pausa) {
    // Os programas com janela saem do alcance de tudo o que vem a seguir.
    const auto novos = poupar_janelas();
    std::string escopo;
    {
        std::lock_guard lk(trava_);
        escopo = escopo_;
    }
    // Fora do escopo da aba, num só deles; se o gerenciador não os tirou de lá, o escopo nunca mais
    // é morto inteiro (as passadas acham os outros um a um).
    if (!escopo.empty() && !novos.empty()) {
        std::vector<int> pids;
        for (const auto& p : novos) pids.push_back(p.pid);
        if (!tirar_do_escopo(pids)) {
            std::lock_guard lk(trava_);
            janela_no_escopo_ = true;
        }
    }
    if (guardada()) {
        {
            std::lock_guard lk(trava_);
            for (const auto& p : poupados_) (void)pedir_ao_guardiao(guardiao::kPoupar, p.pid);
            (void)pedir_ao_guardiao(guardiao::kAcabar);
        }
        // O guardião sai quando não sobra ninguém debaixo dele (fora os poupados).
        if (esperar_guardiao(kEsperaDoGuardiao) && guardiao_limpo()) return;
        // Preso, ou morto antes de acabar: o que ficou (adotado pelo programa) cai no escopo e nas
        // passadas pela marca.
        matar_guardiao();
        (void)esperar_guardiao(std::chrono::seconds(2));
    }
    // O cgroup inteiro de uma vez; as passadas pegam o que nasceu fora dele.
    bool matar_o_escopo;
    {
        std::lock_guard lk(trava_);
        matar_o_escopo = !escopo.empty() && !janela_no_escopo_;
    }
    if (matar_o_escopo) (void)matar_escopo(escopo);
    for (int i = 0; i < passadas; ++i) {
        if (!passada()) return;
        if (i + 1 < passadas) std::this_thread::sleep_for(pausa);
    }
}

}  // namespace uvo::plataforma
