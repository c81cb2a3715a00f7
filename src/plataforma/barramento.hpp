#pragma once
// O barramento D-Bus da sessão sem o "autolaunch" da GLib e sem esperar por quem não responde.
// Sem endereço (nem DBUS_SESSION_BUS_ADDRESS nem o soquete "bus" em XDG_RUNTIME_DIR), a GLib roda o
// dbus-launch, que inicia um barramento novo preso à tela X e pode não voltar nunca; e a GTK e o
// WebKit pedem o barramento na thread principal (o portal de arquivos, ao criar a vista).
#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace uvo::plataforma {

// O endereço do barramento da sessão: a variável do ambiente ou o soquete "bus" em XDG_RUNTIME_DIR.
// Erro: "sem barramento D-Bus da sessão".
std::expected<std::string, std::string> endereco_da_sessao();

// Se quem está no endereço responde à autenticação dentro do prazo. Só a primeira entrada "unix:"
// (path ou abstract) é posta à prova; um endereço sem ela conta como respondendo. Erro: o porquê.
struct SemResposta {
    std::string motivo;
    bool calado = false;  // aceitou a conexão e não respondeu no prazo
};
std::expected<void, SemResposta> barramento_responde(const std::string& endereco, std::chrono::milliseconds prazo);

// No começo do programa, antes de qualquer outra thread. Sem endereço, ou com um barramento que
// aceita e não responde no prazo, o programa (e os processos do WebKit, que herdam o ambiente dele)
// passa a ver um endereço que falha na hora: nada espera por um barramento. Os filhos iniciados por
// `Processo` recebem a variável como era. Devolve a linha do registro quando desligou o barramento.
std::optional<std::string> preparar_barramento_da_sessao(std::chrono::milliseconds prazo);

}  // namespace uvo::plataforma
