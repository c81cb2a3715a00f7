#pragma once
// Vigia de um arquivo que outro processo regrava: o monitor de arquivos do GIO (o inotify do
// sistema) sobre a pasta dele, porque a gravação atômica troca o arquivo por outro (renomeia por
// cima) e um monitor do próprio arquivo ficaria preso ao que saiu. A criação, a troca, a remoção
// e o fim de uma escrita no lugar contam; as mudanças no meio de uma escrita, não.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace uvo::plataforma {

class VigiaDeArquivo {
public:
    // Começa a vigiar `arquivo` (a pasta dele tem de existir). `mudou` roda na thread própria do
    // vigia ("uvo-vigia"), uma vez por mudança vista, na ordem. Erro: o texto do sistema.
    static std::expected<VigiaDeArquivo, std::string> vigiar(const std::filesystem::path& arquivo,
                                                             std::function<void()> mudou);

    VigiaDeArquivo(VigiaDeArquivo&&) noexcept;
    VigiaDeArquivo& operator=(VigiaDeArquivo&&) noexcept;
    VigiaDeArquivo(const VigiaDeArquivo&) = delete;
    VigiaDeArquivo& operator=(const VigiaDeArquivo&) = delete;
    // Para de vigiar e junta a thread: depois dele, `mudou` não roda mais.
    ~VigiaDeArquivo();

    struct Interno;

private:
    VigiaDeArquivo() = default;
    std::unique_ptr<Interno> i_;
};

}  // namespace uvo::plataforma
