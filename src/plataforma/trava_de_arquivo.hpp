#pragma once
// Trava exclusiva entre processos sobre um arquivo (flock), para ler-mudar-gravar sem perder
// o que outra janela do programa gravou ao mesmo tempo.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "plataforma/processo.hpp"

namespace uvo::plataforma {

class TravaDeArquivo {
public:
    TravaDeArquivo() = default;
    explicit TravaDeArquivo(Descritor fd) : fd_(std::move(fd)) {}
    // Soltar o descritor solta a trava.
private:
    Descritor fd_;
};

// Cria (0600) o arquivo de trava quando falta e o tranca; aberto só para leitura (o que flock pede),
// e uma pasta no caminho também se tranca. nullopt quando outro processo segura a trava por mais que
// `prazo`; erro: texto do sistema.
std::expected<std::optional<TravaDeArquivo>, std::string> trancar_arquivo(const std::filesystem::path& caminho,
                                                                          std::chrono::milliseconds prazo);

// Quem segura agora a trava (flock) de um caminho, pelo que o sistema mostra: o pid e o nome do
// processo (vazio quando não se lê); nullopt quando não se sabe.
struct QuemTrava {
    int pid = 0;
    std::string nome;
};
std::optional<QuemTrava> quem_trava(const std::filesystem::path& caminho);

}  // namespace uvo::plataforma
