#pragma once
// Quem tem janela na tela da pessoa: o programa com janela que uma aba abriu (um navegador, um
// editor, o xeyes) não morre com a aba. A tela é a deste programa (DISPLAY e WAYLAND_DISPLAY):
// - X11 (também o XWayland): o processo é o dono da janela pelo registro do próprio servidor (a
//   extensão X-Resource dá o pid do cliente local que a criou), e a janela é uma que a pessoa vê
//   ou pode trazer de volta: à vista e de tamanho de verdade dentro da área da tela, ou cuidada
//   pelo gerenciador de janelas (WM_STATE normal ou minimizada na única cliente de um quadro dele,
//   e na lista `_NET_CLIENT_LIST` da raiz quando ele a publica: o quadro é do dono da seleção
//   WM_S<n>). Nada que um cliente põe ou monta basta sozinho: nem o `_NET_WM_PID` (qualquer um põe
//   o pid de outro, e a janela retida depois que o cliente saiu não tem dono), nem o WM_STATE que
//   o próprio programa pôs, nem um quadro feito por outra ligação dele, nem a janela dele posta no
//   quadro de outra, nem a lista na raiz (qualquer um a escreve); a janela de 1×1, a sobreposta
//   fora da vista e a que nunca apareceu não contam. O X não diz quem escreveu uma propriedade nem
//   quem mudou a família de uma janela: o programa que põe a janela dele no quadro de outra e
//   também na lista deixa o quadro com duas clientes, e nenhuma conta por ele (a de verdade, à
//   vista, ainda conta); o que além disso tira a de verdade do quadro fica com ele: esse é o
//   limite. Com um gerenciador que não põe as janelas em quadros, só a janela à vista conta;
// - Wayland: o processo ligado ao soquete do compositor (o par de um soquete aceito nele, pelo
//   sock_diag do núcleo, achado entre os soquetes abertos do processo). De fora não se sabe se ele
//   tem uma superfície à vista: qualquer cliente do compositor conta.
// Um programa de console que só fala com o X (xdotool, xclip) não tem janela e não conta.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace uvo::plataforma {

class JanelasNaTela {
public:
    // A tela agora. Sem tela (nenhuma das variáveis, ou o servidor não atende): ninguém tem janela.
    static JanelasNaTela agora();
    // Só a tela X `display` (":N"), ou só o compositor Wayland do soquete `soquete`.
    static JanelasNaTela do_x(const std::string& display);
    static JanelasNaTela do_wayland(const std::filesystem::path& soquete);

    // `pid` tem janela na tela (no X pelo dono da janela; no Wayland pelos soquetes dele agora).
    bool tem_janela(int pid) const { return por_que(pid).has_value(); }
    // Qual janela e por que conta (a linha do registro de quem é poupado); vazio sem janela.
    std::optional<std::string> por_que(int pid) const;
    bool vazia() const { return pids_x_.empty() && clientes_wayland_.empty(); }

private:
    std::unordered_map<int, std::string> pids_x_;  // o pid → a janela dele que conta
    std::unordered_set<std::uint64_t> clientes_wayland_;  // inodes dos soquetes dos clientes
    std::string soquete_wayland_;
};

// Uma linha no registro do programa para cada processo poupado: o pid, o nome e a janela que conta.
// Uma só por processo (pid e instante de início): o poupado no fim da aba volta a ser achado entre
// os órfãos quando o programa sai, e não ganha outra linha.
void registrar_poupado(int pid, unsigned long long inicio, std::string_view motivo);

// O soquete do compositor que WAYLAND_DISPLAY nomeia (relativo a XDG_RUNTIME_DIR); vazio sem ele.
std::filesystem::path soquete_do_wayland();

}  // namespace uvo::plataforma
