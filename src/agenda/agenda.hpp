#pragma once
// Rotinas: quando rodam (`Quando`) e até quando (`Prazo`), datas e horas, a próxima execução e
// quantas ainda cabem, a rotina montada de um texto de agenda, o registro `Rotina`, o arquivo
// agendamentos.json e o cabeçalho que marca o pedido de uma rotina na conversa.
// Quem decide se grava (janela principal, `encerrando`) é o subsistema 1; aqui só as contas, o
// formato, o caminho e o disco. Nada daqui lança exceção: falhas voltam como texto.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "comum/ambiente.hpp"
#include "comum/json.hpp"

namespace uvo::agenda {

// ---- Quando e Prazo ----

struct Diario {
    std::uint32_t hora = 0;
    std::uint32_t minuto = 0;
    bool operator==(const Diario&) const = default;
};
struct Uteis {
    std::uint32_t hora = 0;
    std::uint32_t minuto = 0;
    bool operator==(const Uteis&) const = default;
};
struct Cada {
    std::uint32_t minutos = 0;
    bool operator==(const Cada&) const = default;
};
struct UmaVez {
    std::uint64_t em = 0;  // ms desde 1970 (UTC)
    bool operator==(const UmaVez&) const = default;
};
// Na ordem das etiquetas "diario", "uteis", "cada", "umaVez".
using Quando = std::variant<Diario, Uteis, Cada, UmaVez>;

struct Prazo {
    std::optional<std::string> ate;       // último dia local, "AAAA-MM-DD" (não conferido na leitura)
    std::optional<std::uint32_t> vezes;   // total de execuções, as feitas incluídas
    bool operator==(const Prazo&) const = default;
};

// Índice da variante (0 a 3) pela etiqueta exata; nullopt quando não é nenhuma.
std::optional<std::size_t> variante_de_quando(std::string_view etiqueta);

// Leitura: objeto com "tipo" em qualquer posição (ou arranjo [tipo, campos…]); chave que não é
// campo da variante é ignorada; campo repetido, ausente ou fora da largura é erro.
// Do texto JSON os erros levam " at line L column C"; de um Json já lido, não.
std::expected<Quando, std::string> quando_do_conteudo(const Json& v);
std::expected<Quando, std::string> ler_quando(std::string_view texto_json);
// Objeto com "ate" (texto ou null) e "vezes" (u32 ou null), ou arranjo [ate, vezes]; null é erro.
std::expected<Prazo, std::string> prazo_do_conteudo(const Json& v);
std::expected<Prazo, std::string> ler_prazo(std::string_view texto_json);

// Escrita: "tipo" primeiro e os campos da variante; o prazo sempre com as duas chaves.
JsonOrdenado quando_em_json(const Quando& q);
JsonOrdenado prazo_em_json(const Prazo& p);
// Acrescentam a chave "quando" / "prazo" ao objeto sendo escrito.
void escrever_quando(JsonOrdenado& objeto, const Quando& q);
void escrever_prazo(JsonOrdenado& objeto, const Prazo& p);

// ---- Datas e horas ----

inline constexpr std::int64_t kMsPorDia = 86'400'000;
inline constexpr std::int64_t kMsPorMinuto = 60'000;

struct HoraDoDia {
    std::uint32_t hora = 0;
    std::uint32_t minuto = 0;
    bool operator==(const HoraDoDia&) const = default;
};

// Dias desde 1970-01-01 no calendário gregoriano proléptico (negativo antes). Não confere nada.
std::int64_t dias_desde_1970(std::int64_t ano, std::int64_t mes, std::int64_t dia);
// "H:M" (cada campo aparado, um "+" opcional, zeros à esquerda); hora até 23, minuto até 59.
std::optional<HoraDoDia> ler_hora(std::string_view texto);
// "AAAA-MM-DD" aparado; o número do dia, ou nullopt. Não aloca.
std::optional<std::int64_t> ler_data(std::string_view texto);

// ---- Próxima execução ----

struct Seguinte {
    std::optional<std::uint64_t> proxima;
    std::optional<std::uint32_t> restantes;  // nullopt: mais de kMaximoContado
    bool operator==(const Seguinte&) const = default;
};

inline constexpr std::uint32_t kMaximoContado = 20'000;

// A próxima execução estritamente depois de `depois_de` (UTC), no relógio local que
// `deslocamento_min` dá; nullopt quando o prazo não deixa mais nenhuma.
std::optional<std::uint64_t> proxima_execucao(const Quando& quando, const Prazo& prazo, std::uint32_t feitas,
                                              std::uint64_t depois_de, std::int32_t deslocamento_min);
// A próxima e quantas ainda cabem (a próxima incluída), contando passo a passo até 20.000.
Seguinte seguinte_e_restantes(const Quando& quando, const Prazo& prazo, std::uint32_t feitas,
                              std::uint64_t depois_de, std::int32_t deslocamento_min);
// {"proxima":…,"restantes":…}, compacto, null onde não há.
std::string escrever_seguinte(const Seguinte& s);

// ---- Rotina montada de um Quando ou de um texto de agenda ----

inline constexpr std::string_view kUsoDoTexto =
    "use `diario HH:MM`, `uteis HH:MM`, `cada 30m`, `cada 2h` ou `uma-vez AAAA-MM-DDTHH:MM`";
inline constexpr std::uint32_t kIntervaloMinimo = 5;

struct RotinaMontada {
    Quando quando;
    Prazo prazo;
    std::uint64_t proxima = 0;
    std::optional<std::uint32_t> execucoes;  // nullopt: mais de kMaximoContado
    bool operator==(const RotinaMontada&) const = default;
};

// "diario 09:00", "uteis 18:30", "cada 30m", "cada 2h", "uma-vez 2030-01-31T08:00" (caixa e acentos
// de "diário"/"úteis" à vontade); a data e hora de "uma-vez" são locais e viram UTC.
std::expected<Quando, std::string> ler_quando_texto(std::string_view texto, std::int32_t deslocamento_min);
// O comando `rotina_montar` sem o relógio: `agora` é o instante presente (ms desde 1970, UTC).
std::expected<RotinaMontada, std::string> montar_rotina(const std::optional<Quando>& quando,
                                                        const std::optional<std::string>& quando_texto, Prazo prazo,
                                                        std::int32_t deslocamento_min, std::uint64_t agora);
// {"quando":…,"prazo":…,"proxima":…,"execucoes":…}
JsonOrdenado rotina_montada_em_json(const RotinaMontada& r);

// ---- O registro Rotina ----

struct Rotina {
    std::string id;
    std::string sessao;
    std::string conta;
    std::string pasta;
    std::string nome;
    std::optional<std::string> effort;
    std::optional<std::string> modo;
    std::optional<std::string> modelo;
    std::string pedido;
    Quando quando;
    Prazo prazo;
    std::string criadaPor;
    std::uint64_t criadaEm = 0;
    std::optional<std::uint64_t> proxima;
    std::optional<std::uint64_t> ultima;
    std::uint32_t feitas = 0;
    std::uint32_t puladas = 0;
    bool pausada = false;
    bool operator==(const Rotina&) const = default;
};

// Posição (0 a 17) do campo de chave exatamente igual; nullopt quando não é campo.
std::optional<std::size_t> campo_da_rotina(std::string_view chave);
std::string_view esperado_rotina();   // "struct Rotina"
std::string_view esperado_arquivo();  // "struct Arquivo"

// Uma rotina: objeto (chaves em qualquer ordem; "missing field `x`", "duplicate field `x`",
// "invalid type: …, expected struct Rotina") ou arranjo dos 18 campos na ordem.
std::expected<Rotina, std::string> rotina_do_conteudo(const Json& v);
std::expected<Rotina, std::string> ler_rotina(std::string_view texto_json);
// Um arranjo de rotinas; a primeira que falha faz a lista inteira falhar.
std::expected<std::vector<Rotina>, std::string> rotinas_do_conteudo(const Json& v);
std::expected<std::vector<Rotina>, std::string> ler_rotinas(std::string_view texto_json);

// As 18 chaves na ordem, ausentes como null.
JsonOrdenado rotina_em_json(const Rotina& r);
JsonOrdenado rotinas_em_json(const std::vector<Rotina>& rotinas);

// ---- O arquivo agendamentos.json ----

struct ArquivoDeRotinas {
    std::uint64_t gravadaEmMs = 0;
    std::vector<Rotina> rotinas;
};

// {gravadaEmMs, rotinas} (ou [gravadaEmMs, rotinas]); só espaço em branco depois.
std::expected<ArquivoDeRotinas, std::string> ler_arquivo_de_rotinas(std::string_view texto);
// O texto exato do arquivo: recuo de dois espaços, sem quebra de linha no fim.
std::string texto_do_arquivo_de_rotinas(const ArquivoDeRotinas& a);

// UVO_P3_AGENDA quando definida e não vazia (como veio, mesmo relativa); senão agendamentos.json
// na pasta de dados do programa. Lido de novo a cada chamada.
std::expected<std::filesystem::path, std::string> caminho_das_rotinas(const Ambiente& amb = Ambiente::do_processo());
// Ao lado do arquivo, a extensão trocada: "json.tmp" (gravação) e "ilegivel" (cópia do ilegível).
std::filesystem::path temporario_das_rotinas(const std::filesystem::path& caminho);
std::filesystem::path copia_das_rotinas(const std::filesystem::path& caminho);

// Grava a lista inteira (pastas criadas quando faltam; temporário ao lado, fsync, rename).
// Não trava nada nem olha a janela: quem chama segura a trava de `encerrando`.
std::expected<void, std::string> gravar_rotinas(const std::vector<Rotina>& rotinas,
                                                const Ambiente& amb = Ambiente::do_processo());

inline constexpr std::string_view kLinhaOutraJanela =
    "agenda: outra janela do UVO cuida das rotinas; esta não agenda nem dispara";

// O comando `rotinas_guardadas`: fora da janela principal, nullopt (e a linha acima no registro).
// Na principal nunca falha: arquivo ausente é lista vazia; ilegível é registrado, copiado ao lado
// (quando não se lê como JSON) e respondido como lista vazia; sempre termina com
// "agenda: {n} rotinas" no registro.
std::optional<std::vector<Rotina>> rotinas_guardadas(bool principal, const Ambiente& amb = Ambiente::do_processo());

// ---- Cabeçalho do pedido de uma rotina ----

inline constexpr std::string_view kPrefixoDaRotina = "[Rotina agendada no UVO \xC2\xB7 ";

// O pedido sem a linha "[Rotina agendada no UVO · …]" do começo; sem cabeçalho, o texto inteiro.
// O resultado é um pedaço do texto dado.
std::string_view tirar_cabecalho_da_rotina(std::string_view texto);

}  // namespace uvo::agenda
