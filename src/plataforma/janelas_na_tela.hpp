#pragma once
// Quem tem janela na tela da pessoa: o programa com janela que uma aba abriu (um navegador, um
// editor, o xeyes) não morre com a aba. A tela é a deste programa (DISPLAY e WAYLAND_DISPLAY):
// - X11 (também o XWayland): as janelas da tela à vista ou cuidadas pelo gerenciador de janelas
//   (WM_STATE: as minimizadas também), de qualquer profundidade (com gerenciador a do cliente é
//   neta da raiz). O processo é o dono da janela, que o servidor dá pela extensão X-Resource (o pid
//   do cliente local que a criou), e o `_NET_WM_PID` dela quando o `WM_CLIENT_MACHINE` é esta
//   máquina (ou falta): o pid de uma janela de outra máquina (ssh -X) não é daqui;
// - Wayland: o processo ligado ao soquete do compositor (o par de um soquete aceito nele, pelo
//   sock_diag do núcleo, achado entre os soquetes abertos do processo).
// Um programa de console que só fala com o X (xdotool, xclip) não tem janela e não conta.
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>

namespace uvo::plataforma {

class JanelasNaTela {
public:
    // A tela agora. Sem tela (nenhuma das variáveis, ou o servidor não atende): ninguém tem janela.
    static JanelasNaTela agora();
    // Só a tela X `display` (":N"), ou só o compositor Wayland do soquete `soquete`.
    static JanelasNaTela do_x(const std::string& display);
    static JanelasNaTela do_wayland(const std::filesystem::path& soquete);

    // `pid` tem janela na tela (no X pelo pid da janela; no Wayland pelos soquetes dele agora).
    bool tem_janela(int pid) const;
    bool vazia() const { return pids_x_.empty() && clientes_wayland_.empty(); }

private:
    std::unordered_set<int> pids_x_;
    std::unordered_set<std::uint64_t> clientes_wayland_;  // inodes dos soquetes dos clientes
};

// O soquete do compositor que WAYLAND_DISPLAY nomeia (relativo a XDG_RUNTIME_DIR); vazio sem ele.
std::filesystem::path soquete_do_wayland();

}  // namespace uvo::plataforma
