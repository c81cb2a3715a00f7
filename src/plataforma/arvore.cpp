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

bool ArvoreDeProcessos::passada() {
    const int eu = ::getpid();
    auto lista = listar_processos();
    bool lider_nosso;
    {
        // Enquanto o filho não foi colhido o pid dele (e o do grupo) não pode ser de mais ninguém;
        // a lista, tirada antes, também só mostra o nosso com esse pid.
        std::lock_guard lk(trava_);
        // Com guardião, o filho nunca foi filho do programa: nem o pid nem a sessão são garantidos.
        lider_nosso = !colhido_ && !guardada();
        if (lider_nosso) (void)::killpg(pid_, SIGKILL);
    }
    // Colhido o filho, a sessão só continua nossa se ninguém tomou o pid dela: se um processo com
    // esse pid existe, o número foi reaproveitado e a sessão é de outro.
    bool sessao_nossa = !guardada();
    if (!lider_nosso)
        for (const auto& p : lista)
            if (p.pid == pid_) sessao_nossa = false;
    std::unordered_map<int, const ProcessoNoSistema*> por_pid;
    for (const auto& p : lista) por_pid[p.pid] = &p;

    std::set<int> alvos;
    if (lider_nosso) alvos.insert(pid_);
    if (sessao_nossa)
        for (const auto& p : lista)
            if (p.sessao == pid_ && p.pid != eu) alvos.insert(p.pid);
    // Os que fugiram da sessão e da linhagem (`setsid cmd &` num subshell): o ambiente os marca.
    for (int p : processos_com_a_marca(marca_)) alvos.insert(p);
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
    if (guardada()) {
        {
            std::lock_guard lk(trava_);
            (void)pedir_ao_guardiao(guardiao::kAcabar);
        }
        // O guardião sai quando não sobra ninguém debaixo dele.
        if (esperar_guardiao(kEsperaDoGuardiao) && guardiao_limpo()) return;
        // Preso, ou morto antes de acabar: o que ficou (adotado pelo programa) cai no escopo e nas
        // passadas pela marca.
        matar_guardiao();
        (void)esperar_guardiao(std::chrono::seconds(2));
    }
    std::string escopo;
    {
        std::lock_guard lk(trava_);
        escopo = escopo_;
    }
    // O cgroup inteiro de uma vez; as passadas pegam o que nasceu fora dele.
    if (!escopo.empty()) (void)matar_escopo(escopo);
    for (int i = 0; i < passadas; ++i) {
        if (!passada()) return;
        if (i + 1 < passadas) std::this_thread::sleep_for(pausa);
    }
}

}  // namespace uvo::plataforma
