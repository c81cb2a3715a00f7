#pragma once
// Visualizador de arquivos: proteção de caminhos, decodificação de texto e tabelas separadas.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace uvo::arquivo {

// --- Proteção de caminhos ---

// Prefixo de rede do caminho: ausente (local, unidade ou sem prefixo), vazio (caminho literal ou
// de dispositivo, nunca comparado) ou o prefixo do compartilhamento em minúsculas.
std::optional<std::string> prefixo_de_rede(std::string_view caminho);
// Verdadeiro quando o caminho é de rede, literal ou de dispositivo e não está no mesmo
// compartilhamento que a pasta da sessão.
bool rede_fora_da_pasta(std::string_view caminho, const std::optional<std::string>& pasta);
// Verdadeiro quando o último componente é o nome de um arquivo de credenciais.
bool nome_guarda_tokens(std::string_view caminho);
// Verdadeiro quando o caminho nomeia um arquivo de credenciais (também através de links) ou,
// num caminho na forma do Windows, um fluxo de arquivo.
bool arquivo_guarda_tokens(std::string_view caminho);
// Regras do Windows, puras: o caminho começa por unidade ("D:\", "D:/"), "\\?\", "\\.\" ou
// "\\servidor"; e nomeia um fluxo de arquivo (um ':' depois da unidade, "a.txt:Zone.Identifier").
bool forma_windows(std::string_view caminho);
bool nomeia_fluxo_windows(std::string_view caminho);

inline constexpr std::string_view MSG_REDE_FORA_DA_PASTA =
    "caminho de rede fora da pasta da sessão: o UVO não abre sozinho";
inline constexpr std::string_view MSG_GUARDA_TOKENS = "este arquivo guarda tokens: o UVO não mostra";

// --- Decodificação de texto ---

struct TextoDecodificado {
    std::string texto;         // UTF-8
    std::string codificacao;   // "UTF-8", "UTF-8 com BOM", "UTF-16 LE", "UTF-16 BE", "Windows-1252"
};

TextoDecodificado decodificar_texto(std::string_view bytes);
// O mesmo, reaproveitando os bytes quando já são o texto (UTF-8 sem marca).
TextoDecodificado decodificar_texto(std::string&& bytes);
TextoDecodificado decodificar_utf8_ou_1252(std::string_view bytes);
std::string decodificar_utf16(std::string_view bytes, bool little_endian);

// --- Tabelas separadas (csv/tsv) ---

inline constexpr std::size_t LIMITE_LINHAS_DA_TABELA = 5000;
inline constexpr std::size_t LIMITE_CELULAS_DA_LINHA = 200;

struct Tabela {
    std::vector<std::vector<std::string>> linhas;
    std::uint64_t totalLinhas = 0;
    std::uint64_t totalColunas = 0;
};

// Um de ';', ',', '\t', '|'.
char achar_separador(std::string_view texto);
Tabela ler_tabela(std::string_view texto, char separador);
void guardar_linha_da_tabela(Tabela& tabela, std::vector<std::string>&& linha);
// O mesmo com a contagem de células da linha quando nem todas foram guardadas.
void guardar_linha_da_tabela(Tabela& tabela, std::vector<std::string>&& linha, std::uint64_t celulas);
// "separado por ;", "separado por tab", ...
std::string nome_do_separador(char separador);

// Conta as linhas de um texto separado dado aos pedaços, pelas regras de ler_tabela (aspas,
// CR LF, a última linha sem quebra), sem guardar nada: o resto de um arquivo que passa do
// limite de leitura. Serve a textos em que aspas, separadores e quebras são bytes ASCII.
class ContagemDeLinhas {
public:
    explicit ContagemDeLinhas(char separador) : sep_(separador) {}
    void contar(std::string_view pedaco);
    // As linhas do texto inteiro, contando a última mesmo sem quebra no fim.
    std::uint64_t total() const { return linhas_ + (tem_ ? 1 : 0); }
    // Só as linhas já terminadas por uma quebra.
    std::uint64_t terminadas() const { return linhas_; }

private:
    enum class Estado : unsigned char { inicio, simples, aspas };
    char sep_;
    Estado estado_ = Estado::inicio;
    bool tem_ = false;          // a linha atual já tem célula ou caractere
    bool cr_ = false;           // o último byte foi um CR que terminou a linha
    bool aspa_ = false;         // dentro das aspas, o último byte foi uma aspa
    std::uint64_t linhas_ = 0;  // as linhas terminadas
};

// Conta as linhas de um texto dado aos pedaços como o visualizador as mostra no modo texto: LF,
// CR LF e CR sozinho quebram a linha, e a quebra no fim do texto não abre outra. Sem aspas: uma
// quebra dentro de um campo entre aspas de uma tabela conta aqui. Para textos em que CR e LF são
// bytes sozinhos (não UTF-16).
class ContagemDeLinhasDoTexto {
public:
    void contar(std::string_view pedaco);
    std::uint64_t total() const { return quebras_ + (aberta_ ? 1 : 0); }

private:
    std::uint64_t quebras_ = 0;
    bool cr_ = false;      // o último byte foi um CR (o LF seguinte é do mesmo par)
    bool aberta_ = false;  // há caractere depois da última quebra
};

// --- Visualização de um arquivo ---

struct Planilha {
    std::string nome;
    std::vector<std::vector<std::string>> linhas;
    std::uint64_t totalLinhas = 0;
    std::uint64_t totalColunas = 0;
    std::uint32_t primeiraLinha = 1;
    std::uint32_t primeiraColuna = 1;
    // `totalLinhas` é só o que deu para contar: a folha ou o arquivo tem mais (a página diz "mais de").
    bool totalLinhasAoMenos = false;
    // As linhas mostradas param onde as células começam a usar textos compartilhados que ficaram
    // fora do que o visualizador lê (a página diz por que o resto não veio).
    bool textosDeFora = false;
};

// Uma folha da pasta de trabalho que ficou fora da visualização, e por quê (texto para a pessoa).
struct PlanilhaDeFora {
    std::string nome;
    std::string motivo;
    bool operator==(const PlanilhaDeFora&) const = default;
};
inline constexpr std::string_view MOTIVO_LIMITE_DE_LEITURA = "passa do limite de leitura do visualizador; abra no Excel";

// Folhas de uma pasta de trabalho lidas e listadas (as mostradas e as de fora somadas); as outras
// que o livro lista só são contadas, em `planilhasAlem`.
inline constexpr std::size_t LIMITE_FOLHAS = 300;
// O que as folhas e as folhas de fora ocupam, no máximo, na resposta JSON de ver_arquivo.
inline constexpr std::uint64_t LIMITE_RESPOSTA_DAS_PLANILHAS = 16ull * 1024 * 1024;
// Células de todas as folhas da resposta somadas, cada linha contando também como
// CUSTO_DA_LINHA_NA_RESPOSTA células: a página paga por cada célula e cada linha ao ler a
// resposta, mesmo vazias. Passando disso, as folhas grandes cedem linhas. Uma folha cheia
// (5.000 linhas de 200 células) cabe inteira.
inline constexpr std::uint64_t CUSTO_DA_LINHA_NA_RESPOSTA = 5;
inline constexpr std::uint64_t LIMITE_CELULAS_DA_RESPOSTA = 5'000 * (200 + CUSTO_DA_LINHA_NA_RESPOSTA);

struct Visualizacao {
    std::string caminho;
    std::string nome;
    std::string extensao;
    std::uint64_t tamanho = 0;
    std::uint64_t modificado = 0;
    std::string tipo = "texto";  // planilha, pdf, imagem, binario, tabela, texto
    std::optional<std::string> texto;
    std::string codificacao;
    bool cortado = false;
    std::vector<Planilha> planilhas;
    std::string mime;
    std::vector<PlanilhaDeFora> planilhasDeFora;  // as folhas de uma pasta de trabalho que não vieram
    std::uint64_t planilhasAlem = 0;  // as folhas que o livro lista além do limite, nem lidas nem listadas
    // Texto e tabela: as linhas do arquivo inteiro, também as que passam do texto enviado; com
    // `linhasDoTextoAoMenos`, só as que deu para contar (o arquivo tem mais).
    std::uint64_t linhasDoTexto = 0;
    bool linhasDoTextoAoMenos = false;
    // A leitura do livro parou num limite antes do fim dele: pode haver mais folhas, nem contadas.
    bool restoNaoLido = false;
};

inline constexpr std::uint64_t LIMITE_PLANILHA = 20ull * 1024 * 1024;
inline constexpr std::uint64_t LIMITE_PDF_IMAGEM = 100ull * 1024 * 1024;
inline constexpr std::uint64_t LIMITE_LEITURA_TABELA = 32ull * 1024 * 1024;
inline constexpr std::uint64_t LIMITE_LEITURA_TEXTO = 2ull * 1024 * 1024 + 4;
inline constexpr std::size_t LIMITE_TEXTO_ENVIADO = 2u * 1024 * 1024;
// Quanto tempo o resto de um texto ou de uma tabela que passa do limite de leitura pode levar sendo
// contado (as linhas dele, sem guardar nada); passando disso, o total vira "mais de".
inline constexpr unsigned PRAZO_CONTAGEM_DA_TABELA_MS = 2000;

std::optional<std::string> mime_de_imagem(std::string_view extensao);
bool parece_binario(std::string_view bytes);
// Nome (último componente) e extensão em minúsculas do caminho.
std::string nome_do_caminho(std::string_view caminho);
std::string extensao_do_nome(std::string_view nome);

std::expected<Visualizacao, std::string> montar_visualizacao(const std::string& caminho);
std::expected<Visualizacao, std::string> tarefa_ver_arquivo(const std::string& caminho,
                                                            const std::optional<std::string>& pasta, bool escolhido);
// JSON compacto, chaves na ordem do registro.
std::string visualizacao_em_json(const Visualizacao& v);
// Quantos bytes a folha, a folha de fora e uma linha de folha ocupam na resposta (com a vírgula
// que as separa).
std::uint64_t tamanho_em_json(const Planilha& p);
std::uint64_t tamanho_em_json(const PlanilhaDeFora& f);
std::uint64_t tamanho_em_json(const std::vector<std::string>& linha);
// Acrescenta a `s` a chave "planilhas" com o seu arranjo (escrito direto, sem valores JSON no meio).
void escrever_planilhas(std::string& s, const std::vector<Planilha>& planilhas);

// --- Bytes do arquivo e mostrar na pasta ---

inline constexpr std::uint64_t LIMITE_BYTES_DO_ARQUIVO = 100ull * 1024 * 1024;

// Todos os bytes do arquivo, no máximo 100 MiB (conferido também durante a leitura).
std::expected<std::string, std::string> tarefa_bytes_do_arquivo(const std::string& caminho,
                                                                 const std::optional<std::string>& pasta,
                                                                 bool escolhido);
// Quem mostra o arquivo no gerenciador de arquivos. Vazio: o do sistema (plataforma::revelar_arquivo).
using Revelador = std::function<std::expected<void, std::string>(const std::string& caminho)>;
// Confere que o arquivo existe e não é pasta, registra e pede ao revelador que o mostre.
std::expected<void, std::string> mostrar_na_pasta(const std::string& caminho, const Revelador& revelar = {});

// --- Achar um arquivo citado numa sessão ---

inline constexpr std::size_t LIMITE_TEXTO_CITADO = 1024;
inline constexpr std::size_t LIMITE_ENTRADAS_DA_BUSCA = 50000;
inline constexpr std::size_t LIMITE_RESULTADOS_DA_BUSCA = 10;

// Os caminhos (no máximo 10) de arquivos existentes que o texto citado pode querer dizer.
// `prazo_ms` é o tempo da busca na árvore (1500 no uso normal).
std::vector<std::string> achar_caminhos(std::string_view texto, const std::optional<std::string>& pasta,
                                        unsigned prazo_ms = 1500);

// Texto de um número de célula: até 15 algarismos significativos, vírgula decimal.
std::string texto_do_numero(double x);

// Texto de uma data-hora de planilha (número de série), ou de uma duração.
std::string texto_da_data(double v, bool duracao, bool sistema_1904);

// Lê as planilhas de uma pasta de trabalho. Erro: o motivo só (a descrição do leitor, em inglês,
// ou o erro do sistema); quem mostra já diz que não deu para abrir. Uma folha que não dá para
// ler, ou que passa dos limites de trabalho do livro, fica de fora; com `de_fora`, ela vai para lá
// com o motivo. Uma folha grande demais para a memória, ou para a resposta junto com as outras,
// vem com as primeiras linhas que couberam (`totalLinhas` diz quantas tem). Só as primeiras
// LIMITE_FOLHAS folhas são lidas; com `alem`, quantas mais o livro lista. Com `resto_nao_lido`,
// se a leitura parou num limite antes do fim do livro sem poder contar as folhas que faltam.
std::expected<std::vector<Planilha>, std::string> ler_planilhas(const std::string& caminho,
                                                               std::vector<PlanilhaDeFora>* de_fora = nullptr,
                                                               std::uint64_t* alem = nullptr,
                                                               bool* resto_nao_lido = nullptr);
// O mesmo a partir dos bytes já lidos do arquivo; `caminho` só dá a extensão.
std::expected<std::vector<Planilha>, std::string> ler_planilhas_de_bytes(const std::string& caminho,
                                                                        std::string_view bytes,
                                                                        std::vector<PlanilhaDeFora>* de_fora = nullptr,
                                                                        std::uint64_t* alem = nullptr,
                                                                        bool* resto_nao_lido = nullptr);

}  // namespace uvo::arquivo
