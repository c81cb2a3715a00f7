#pragma once
// Registro do programa (registro.log): uma linha por evento, "<ms desde 1970> <texto>\n".
// O arquivo é aberto, acrescido e fechado a cada linha; nada fica aberto entre linhas. Ele fica na
// pasta de trabalho, em XDG_RUNTIME_DIR (memória, na maioria dos sistemas): tem teto de tamanho, e
// as linhas que um evento de fora pode repetir sem fim são dobradas.
#include <chrono>
#include <cstdint>
#include <expected>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "comum/ambiente.hpp"

namespace uvo {

// Cada linha leva no máximo este tanto do texto; o resto sai, com "… (N bytes cortados)" no lugar.
inline constexpr std::size_t kTetoDaLinhaDeRegistro = 4096;
// O começo do texto que cabe numa linha (cortado numa fronteira de caractere).
std::string_view texto_para_linha_de_registro(std::string_view texto);

// UVO_P3_REGISTRO como caminho, sem mudança nenhuma (mesmo vazio); senão registro.log na pasta de
// trabalho privada. Calculado de novo a cada chamada. Nunca falha.
std::filesystem::path caminho_do_registro();
std::filesystem::path caminho_do_registro(const Ambiente& amb);

// Escreve uma linha no registro do programa. Erro: o texto do sistema ("… (os error N)") ou
// "failed to write whole buffer". Quase todos os chamadores ignoram o erro.
std::expected<void, std::string> escrever_registro(std::string_view texto);
std::expected<void, std::string> escrever_registro(const Ambiente& amb, std::string_view texto);

// Acrescenta uma linha no mesmo formato a um arquivo qualquer (a ferramenta usa para o
// ferramenta.log): cria as pastas que faltam, abre em modo de acréscimo (0600 ao criar), escreve a
// linha inteira de uma vez e fecha.
std::expected<void, std::string> acrescentar_linha_de_registro(const std::filesystem::path& caminho,
                                                               std::string_view texto);

// O teto de cada arquivo de registro. A linha que o passaria vai para um arquivo novo, e o cheio
// fica como o anterior (`<nome>.1`, no lugar do anterior a ele): o registro inteiro ocupa no
// máximo duas vezes isto da memória da pessoa. 8 MiB guardam dezenas de milhares de linhas, dias
// de uso comum, e o anterior ainda traz o que veio antes de uma enxurrada.
inline constexpr std::uint64_t kTetoDoArquivoDeRegistro = 8u << 20;
std::filesystem::path caminho_do_registro_anterior(const std::filesystem::path& caminho);

// Uma sequência de linhas de um mesmo tipo: no máximo `por_segundo` linhas em cada segundo
// (contado da primeira); as que passam disso ficam sem linha, e a contagem delas vai na próxima
// linha que sai ou num resumo, quando o segundo passa sem nova linha. Sem trava: quem a usa de
// várias threads põe uma.
class Dobra {
public:
    explicit Dobra(std::uint32_t por_segundo = 1) : por_segundo_(por_segundo) {}
    // A linha sai: quantas ficaram sem linha antes dela. nullopt: esta também fica sem linha.
    std::optional<std::uint64_t> passar(std::chrono::steady_clock::time_point agora);
    // As que ficaram sem linha, quando o segundo delas passou sem nova linha (o resumo conta como a
    // linha que abre o segundo seguinte); 0 sem nada a resumir.
    std::uint64_t resumir(std::chrono::steady_clock::time_point agora);
    // As que ficaram sem linha, já (o resumo do fim).
    std::uint64_t tomar_caladas() { return std::exchange(caladas_, 0); }
    // Nada pendente e o segundo acabou: igual a uma nova.
    bool quieta(std::chrono::steady_clock::time_point agora) const {
        return caladas_ == 0 && (!inicio_ || agora - *inicio_ >= std::chrono::seconds(1));
    }

private:
    std::uint32_t por_segundo_;
    std::optional<std::chrono::steady_clock::time_point> inicio_;
    std::uint32_t escritas_ = 0;
    std::uint64_t caladas_ = 0;
};

// O fim que uma linha leva quando outras ficaram sem linha antes dela.
std::string texto_das_caladas(std::uint64_t caladas);

// Uma linha do registro do programa que um evento de fora pode repetir sem fim (uma por pedido ao
// ponto local, uma por linha da página): as linhas da mesma forma (o texto com cada número trocado
// por "#") passam por uma `Dobra` de `kLinhasDobradasPorSegundo`; as formas que ficaram sem linha
// ganham o resumo na próxima linha escrita por aqui ou em `resumir_registro_dobrado`.
inline constexpr std::uint32_t kLinhasDobradasPorSegundo = 20;
std::expected<void, std::string> escrever_registro_dobrado(std::string_view texto);
// Escreve os resumos pendentes, mesmo os do segundo que ainda corre (antes do "fim"), e começa de novo.
void resumir_registro_dobrado();
// A forma de uma linha: cada sequência de algarismos vira "#", no máximo 80 bytes.
std::string forma_da_linha(std::string_view texto);

}  // namespace uvo
