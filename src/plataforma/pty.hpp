#pragma once
// Pseudoterminal POSIX para as abas de terminal: o programa fica com o lado mestre; o filho roda
// numa sessão própria com o escravo como terminal de controle e como 0–2.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "plataforma/arvore.hpp"
#include "plataforma/processo.hpp"

namespace uvo::plataforma {

// Leitor da saída do pty: uma cópia do mestre que também termina quando `Pty::parar_leitor` é
// chamado (um processo que segura o escravo não prende o leitor para sempre).
class LeitorPty {
public:
    LeitorPty(Descritor mestre, std::shared_ptr<Descritor> parar) : mestre_(std::move(mestre)), parar_(std::move(parar)) {}
    // Até `n` bytes; 0 = fim (escravo fechado do outro lado conta como erro do sistema, como o
    // EIO do núcleo) ou leitor parado. Erro: texto do sistema.
    std::expected<std::size_t, std::string> ler(char* destino, std::size_t n);
    // Solta a cópia do mestre e a parada, depois que ninguém mais lê (a thread que lia foi juntada).
    void fechar() {
        mestre_.fechar();
        parar_.reset();
    }

private:
    Descritor mestre_;
    std::shared_ptr<Descritor> parar_;
};

class Pty {
public:
    // Abre um pty de `linhas` × `colunas` (pixels 0). Erro: texto do sistema.
    static std::expected<std::shared_ptr<Pty>, std::string> abrir(std::uint16_t linhas, std::uint16_t colunas);

    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int mestre() const { return mestre_.fd(); }
    const std::filesystem::path& caminho_do_escravo() const { return escravo_; }

    // Inicia `comando` no escravo: sessão nova, o escravo como terminal de controle e 0–2 (o que
    // o comando diz de canos e de sessão é ignorado). Depois disso o programa larga o escravo.
    std::expected<Processo, std::string> iniciar(Comando comando);
    // O mesmo debaixo do guardião `guardiao` (`iniciar_guardado`).
    std::expected<Guardado, std::string> iniciar_guardado(Comando comando, std::string marca,
                                                          const std::filesystem::path& guardiao);

    std::expected<void, std::string> redimensionar(std::uint16_t linhas, std::uint16_t colunas);
    // (linhas, colunas) atuais.
    std::expected<std::pair<std::uint16_t, std::uint16_t>, std::string> tamanho() const;

    std::expected<LeitorPty, std::string> leitor() const;
    // Cópia do mestre para escrever.
    std::expected<Descritor, std::string> escritor() const;
    // Faz o leitor parado na espera voltar com 0, agora e em toda leitura seguinte.
    void parar_leitor();

    struct Construcao;
    explicit Pty(Construcao c);

private:
    Descritor mestre_;
    Descritor escravo_aberto_;  // segura o terminal até o filho abrir o seu
    std::filesystem::path escravo_;
    std::shared_ptr<Descritor> parar_;  // eventfd
};

// O shell de login do usuário (a entrada do usuário no sistema); nada quando não se acha.
std::optional<std::filesystem::path> shell_de_login();

}  // namespace uvo::plataforma
