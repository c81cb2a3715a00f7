// Os bytes crus de um arquivo para a página, e o pedido de mostrá-lo na pasta.
#include <cerrno>

#include "arquivo/arquivo.hpp"
#include "comum/erro.hpp"
#include "comum/registro.hpp"
#include "plataforma/arquivo_visto.hpp"
#include "plataforma/revelar.hpp"

namespace uvo::arquivo {

std::expected<std::string, std::string> tarefa_bytes_do_arquivo(const std::string& caminho,
                                                                 const std::optional<std::string>& pasta,
                                                                 bool escolhido) {
    if (!escolhido && rede_fora_da_pasta(caminho, pasta)) return std::unexpected(std::string(MSG_REDE_FORA_DA_PASTA));
    if (arquivo_guarda_tokens(caminho)) return std::unexpected(std::string(MSG_GUARDA_TOKENS));
    auto aberto = plataforma::ArquivoVisto::abrir(caminho);
    if (!aberto) return std::unexpected(motivo_em_portugues(aberto.error()));
    const std::string grande = "arquivo maior que 100 MB: abra no programa dele";
    if (aberto->tipo() == plataforma::TipoVisto::pasta) return std::unexpected(grande);
    // FIFO ou dispositivo: a leitura travaria ou nunca acabaria.
    if (aberto->tipo() != plataforma::TipoVisto::comum) return std::unexpected(motivo_em_portugues(texto_do_erro(EINVAL)));
    if (aberto->tamanho() > LIMITE_BYTES_DO_ARQUIVO) return std::unexpected(grande);
    // Um byte além do limite: se o arquivo cresceu depois de medido, é recusado do mesmo jeito.
    auto bytes = aberto->ler_ate(LIMITE_BYTES_DO_ARQUIVO + 1);
    if (!bytes) return std::unexpected(motivo_em_portugues(bytes.error()));
    if (bytes->size() > LIMITE_BYTES_DO_ARQUIVO) return std::unexpected(grande);
    return std::move(*bytes);
}

std::expected<void, std::string> mostrar_na_pasta(const std::string& caminho, const Revelador& revelar) {
    auto aberto = plataforma::ArquivoVisto::abrir(caminho);
    if (!aberto || aberto->tipo() == plataforma::TipoVisto::pasta) return std::unexpected(caminho + " não existe mais");
    (void)escrever_registro("mostrar na pasta: o gerenciador de arquivos \"" + caminho + "\"");
    if (revelar) return revelar(caminho);
    return plataforma::revelar_arquivo(caminho);
}

}  // namespace uvo::arquivo
