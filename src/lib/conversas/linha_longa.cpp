// A redução de uma linha de transcript longa demais para ser juntada inteira: a linha passa aos
// pedaços por um analisador JSON que guarda só o que a colheita de arquivos e artefatos lê dela.
#include <array>
#include <cstring>

#include "lib/conversas/interno.hpp"

namespace uvo::conversas {

namespace {

// O que fica de cada texto guardado (ids, caminhos, horas, títulos cabem com folga).
constexpr std::size_t kTrechoDoTexto = 64u << 10;
// A profundidade que o leitor de linhas aceita: mais que isso a linha inteira não seria lida, e a
// pilha do analisador não cresce com a linha.
constexpr std::size_t kProfundidade = 1024;
// Um número maior que isto não cabe em 64 bits (nem é a versão de um artefato).
constexpr std::size_t kMaiorNumero = 64;

// O que a colheita faz com o valor de cada lugar da linha.
enum class Papel : std::uint8_t {
    Fora,              // não é lido: só conferido, nada dele fica
    Linha,             // o objeto da linha
    Mensagem,          // "message"
    Conteudo,          // "message"."content": texto do pedido ou arranjo de blocos
    Bloco,             // um bloco do conteúdo
    Entrada,           // "input" de uma chamada de ferramenta
    Resultado,         // "content" de um bloco: o texto (ou os blocos de texto) de um resultado
    BlocoDoResultado,  // um bloco desse arranjo
    Juntado,           // o "text" de um desses blocos, juntado aos outros
    Texto,             // um texto guardado (até kTrechoDoTexto)
    Links,             // um texto do qual só contam os links de artefato
    Verdade,           // só conta ser `true`
    Artefato,          // o objeto JSON dentro do texto de um resultado de artefato
    Erro,              // só conta ser null ou não
    Numero,            // um número guardado
};

Papel papel_do_membro(Papel objeto, std::string_view chave) {
    switch (objeto) {
    case Papel::Linha:
        if (chave == "type" || chave == "timestamp") return Papel::Texto;
        if (chave == "message") return Papel::Mensagem;
        break;
    case Papel::Mensagem:
        if (chave == "content") return Papel::Conteudo;
        break;
    case Papel::Bloco:
        if (chave == "type" || chave == "name" || chave == "id" || chave == "tool_use_id") return Papel::Texto;
        if (chave == "text") return Papel::Links;
        if (chave == "input") return Papel::Entrada;
        if (chave == "is_error") return Papel::Verdade;
        if (chave == "content") return Papel::Resultado;
        break;
    case Papel::Entrada:
        if (chave == "file_path" || chave == "notebook_path" || chave == "title" || chave == "slug") return Papel::Texto;
        break;
    case Papel::BlocoDoResultado:
        if (chave == "text") return Papel::Juntado;
        break;
    case Papel::Artefato:
        if (chave == "error") return Papel::Erro;
        if (chave == "slug" || chave == "title") return Papel::Texto;
        if (chave == "version") return Papel::Numero;
        break;
    default:
        break;
    }
    return Papel::Fora;
}

Papel papel_do_elemento(Papel arranjo) {
    if (arranjo == Papel::Conteudo) return Papel::Bloco;
    if (arranjo == Papel::Resultado) return Papel::BlocoDoResultado;
    return Papel::Fora;
}

bool eh_espaco(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool eh_do_slug(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

int valor_hexa(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Confere UTF-8 byte a byte (sem sequências longas demais, surrogates ou acima de U+10FFFF).
class Utf8 {
public:
    bool no_limite() const { return faltam_ == 0; }
    bool passar(unsigned char c) {
        if (faltam_ == 0) {
            if (c < 0x80) return true;
            if (c >= 0xC2 && c <= 0xDF) return esperar(1, 0x80, 0xBF);
            if (c >= 0xE0 && c <= 0xEF) return esperar(2, c == 0xE0 ? 0xA0 : 0x80, c == 0xED ? 0x9F : 0xBF);
            if (c >= 0xF0 && c <= 0xF4) return esperar(3, c == 0xF0 ? 0x90 : 0x80, c == 0xF4 ? 0x8F : 0xBF);
            return false;
        }
        if (c < min_ || c > max_) return false;
        --faltam_;
        min_ = 0x80;
        max_ = 0xBF;
        return true;
    }

private:
    bool esperar(int n, unsigned char min, unsigned char max) {
        faltam_ = n;
        min_ = min;
        max_ = max;
        return true;
    }
    int faltam_ = 0;
    unsigned char min_ = 0x80, max_ = 0xBF;
};

// A tabela de falhas da busca do endereço dos artefatos num texto que chega byte a byte.
constexpr auto kFalhas = [] {
    std::array<std::uint8_t, kEnderecoDosArtefatos.size()> f{};
    for (std::size_t i = 1, k = 0; i < kEnderecoDosArtefatos.size(); ++i) {
        while (k > 0 && kEnderecoDosArtefatos[i] != kEnderecoDosArtefatos[k]) k = f[k - 1];
        if (kEnderecoDosArtefatos[i] == kEnderecoDosArtefatos[k]) ++k;
        f[i] = static_cast<std::uint8_t>(k);
    }
    return f;
}();

}  // namespace

// Analisa a linha aos pedaços, conferindo que ela é JSON e UTF-8 do começo ao fim, e escreve em
// `saida_` um JSON com as mesmas chaves e valores nos lugares que a colheita lê: o tipo e a hora
// da linha, de cada bloco o tipo, o nome, os ids, o is_error e os caminhos, título e slug da
// entrada. Um texto onde só contam os links de artefato vira a lista dos links achados nele; o
// texto de um resultado (ou os blocos de texto dele, juntados) é ele mesmo reduzido como o JSON
// de um resultado de artefato (erro, slug, título, versão). O resto sai: o conteúdo de um Read,
// o toolUseResult, milhares de blocos pequenos.
class RedutorDeLinha::Analisador {
public:
    explicit Analisador(Papel raiz) : raiz_(raiz) {}

    void passar(std::string_view pedaco) {
        const char* const p = pedaco.data();
        const std::size_t n = pedaco.size();
        for (std::size_t i = 0; i < n && !invalido_;) {
            // O grosso de uma linha longa é o miolo de textos que saem ou vão inteiros para o
            // texto de um resultado: ele corre de uma vez até o próximo escape, aspas ou controle.
            if (texto_ && escape_ == 0 && alto_ == 0 && utf8_.no_limite() && corrido()) {
                std::size_t f = i;
                while (f < n && p[f] != '"' && p[f] != '\\' && static_cast<unsigned char>(p[f]) >= 0x20) ++f;
                std::size_t ate = f;
                if (f == n) {
                    // Um caractere que o pedaço corta ao meio fica para o passo a passo.
                    std::size_t k = f;
                    while (k > i && f - k < 3 && (static_cast<unsigned char>(p[k - 1]) & 0xC0) == 0x80) --k;
                    if (k > i && static_cast<unsigned char>(p[k - 1]) >= 0xC0) ate = k - 1;
                }
                if (ate > i) {
                    if (!simdjson::validate_utf8(p + i, ate - i)) return falhar();
                    if ((modo_ == Modo::Interno || modo_ == Modo::Juntar) && interno_ && !interno_->invalido_)
                        interno_->passar(std::string_view(p + i, ate - i));
                    i = ate;
                    continue;
                }
            }
            um(static_cast<unsigned char>(p[i++]));
        }
    }

    std::size_t guardados() const { return saida_.size() + guardado_.size() + (interno_ ? interno_->guardados() : 0); }

    std::optional<std::string> terminar() {
        if (!invalido_ && escalar_) fechar_escalar();
        if (invalido_ || texto_ || espera_ != Espera::Fim) return std::nullopt;
        return std::move(saida_);
    }

private:
    enum class Espera : std::uint8_t { Valor, ValorOuFecha, Chave, ChaveOuFecha, DoisPontos, VirgulaOuFecha, Fim };
    // O que se faz com os bytes (decodificados) do texto em curso.
    enum class Modo : std::uint8_t { Fora, Chave, Guardar, Links, Interno, Juntar };
    struct Quadro {
        bool objeto;
        Papel papel;
        bool emitido;  // aparece na saída
        Papel membro = Papel::Fora;
        std::size_t itens = 0;  // itens já escritos (para as vírgulas)
    };

    void um(unsigned char c) {
        if (!utf8_.passar(c)) return falhar();
        if (texto_) return byte_de_texto(c);
        if (escalar_) {
            if (!eh_espaco(c) && c != ',' && c != '}' && c != ']') return byte_de_escalar(c);
            fechar_escalar();
            if (invalido_) return;
        }
        if (eh_espaco(c)) return;
        switch (espera_) {
        case Espera::Valor:
            return valor(c);
        case Espera::ValorOuFecha:
            return c == ']' ? fechar() : valor(c);
        case Espera::ChaveOuFecha:
            if (c == '}') return fechar();
            [[fallthrough]];
        case Espera::Chave:
            if (c != '"') return falhar();
            chave_.clear();
            return abrir_texto(Modo::Chave);
        case Espera::DoisPontos:
            if (c != ':') return falhar();
            espera_ = Espera::Valor;
            return;
        case Espera::VirgulaOuFecha:
            if (c == ',') {
                espera_ = pilha_.back().objeto ? Espera::Chave : Espera::Valor;
                return;
            }
            if (c == (pilha_.back().objeto ? '}' : ']')) return fechar();
            return falhar();
        case Espera::Fim:
            return falhar();
        }
    }

    // O texto em curso não guarda nada byte a byte: sai, já passou do trecho, ou vai inteiro para
    // o texto do resultado.
    bool corrido() const {
        return modo_ == Modo::Fora || (modo_ == Modo::Guardar && cheio_) || modo_ == Modo::Interno || modo_ == Modo::Juntar;
    }

    void falhar() {
        invalido_ = true;
        interno_.reset();
    }

    // O papel do valor que começa agora e se ele aparece na saída.
    std::pair<Papel, bool> posicao() const {
        if (pilha_.empty()) return {raiz_, true};
        const Quadro& q = pilha_.back();
        const Papel p = q.objeto ? q.membro : papel_do_elemento(q.papel);
        return {p, q.emitido && p != Papel::Fora};
    }

    // Antes de um elemento escrito num arranjo escrito: a vírgula.
    void item() {
        if (pilha_.empty() || pilha_.back().objeto) return;
        if (pilha_.back().itens++ > 0) saida_ += ',';
    }

    void valor(unsigned char c) {
        const auto [p, emitido] = posicao();
        if (c == '{' || c == '[') {
            if (pilha_.size() >= kProfundidade) return falhar();
            const bool objeto = c == '{';
            Quadro q{objeto, Papel::Fora, false};
            if (emitido) {
                item();
                const bool forma_de_objeto = p == Papel::Linha || p == Papel::Mensagem || p == Papel::Bloco ||
                                             p == Papel::Entrada || p == Papel::Artefato;
                if (objeto && forma_de_objeto) {
                    q = {true, p, true};
                    saida_ += '{';
                } else if (!objeto && p == Papel::Conteudo) {
                    q = {false, p, true};
                    saida_ += '[';
                } else if (!objeto && p == Papel::Resultado) {
                    // Escrito no fim, como um bloco só com o texto de todos.
                    q = {false, p, false};
                    interno_ = std::make_unique<Analisador>(Papel::Artefato);
                } else {
                    saida_ += p == Papel::Erro ? "true" : "null";
                }
            } else if (objeto && p == Papel::BlocoDoResultado) {
                q = {true, p, false};
            }
            pilha_.push_back(q);
            espera_ = objeto ? Espera::ChaveOuFecha : Espera::ValorOuFecha;
            return;
        }
        if (c == '"') {
            Modo modo = Modo::Fora;
            if (emitido) {
                item();
                switch (p) {
                case Papel::Texto:
                    modo = Modo::Guardar;
                    guardado_.clear();
                    cheio_ = false;
                    break;
                case Papel::Links:
                case Papel::Conteudo:
                    saida_ += '"';
                    modo = Modo::Links;
                    casados_ = 0;
                    links_ = 0;
                    em_slug_ = false;
                    break;
                case Papel::Resultado:
                    modo = Modo::Interno;
                    interno_ = std::make_unique<Analisador>(Papel::Artefato);
                    break;
                default:
                    saida_ += p == Papel::Erro ? "true" : "null";
                }
            } else if (p == Papel::Juntado && interno_) {
                modo = Modo::Juntar;
            }
            return abrir_texto(modo);
        }
        if (c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n') {
            escalar_ = true;
            numero_ = !(c == 't' || c == 'f' || c == 'n');
            estado_numero_ = 0;
            token_.clear();
            papel_escalar_ = p;
            emitir_escalar_ = emitido;
            return byte_de_escalar(c);
        }
        falhar();
    }

    void fechar() {
        const Quadro q = pilha_.back();
        pilha_.pop_back();
        if (q.emitido) saida_ += q.objeto ? '}' : ']';
        if (!q.objeto && q.papel == Papel::Resultado) fechar_interno("[{\"text\":", "}]");
        depois_do_valor();
    }

    void depois_do_valor() { espera_ = pilha_.empty() ? Espera::Fim : Espera::VirgulaOuFecha; }

    // O texto do resultado reduzido, escrito como texto JSON entre `antes` e `depois`; vazio
    // quando ele não era JSON (lido como null, como o texto inteiro seria).
    void fechar_interno(std::string_view antes, std::string_view depois) {
        saida_ += antes;
        std::optional<std::string> r;
        if (interno_) r = interno_->terminar();
        interno_.reset();
        escrever_texto_json(r.value_or(""), saida_);
        saida_ += depois;
    }

    // ---- Números e literais ----

    void byte_de_escalar(unsigned char c) {
        if (token_.size() <= kMaiorNumero) token_ += static_cast<char>(c);
        if (!numero_) {
            if (token_.size() > 5) falhar();
            return;
        }
        const bool digito = c >= '0' && c <= '9';
        // 0 início, 1 depois do "-", 2 o zero inicial, 3 inteiro, 4 depois do ".", 5 fração,
        // 6 depois do "e", 7 depois do sinal do expoente, 8 expoente.
        int& s = estado_numero_;
        switch (s) {
        case 0:
            s = c == '-' ? 1 : c == '0' ? 2 : 3;
            return;
        case 1:
            if (!digito) return falhar();
            s = c == '0' ? 2 : 3;
            return;
        case 2:
        case 3:
            if (digito && s == 3) return;
            if (c == '.') s = 4;
            else if (c == 'e' || c == 'E') s = 6;
            else return falhar();
            return;
        case 4:
        case 5:
            if (digito) s = 5;
            else if (s == 5 && (c == 'e' || c == 'E')) s = 6;
            else return falhar();
            return;
        case 6:
            if (c == '+' || c == '-') s = 7;
            else if (digito) s = 8;
            else return falhar();
            return;
        default:
            if (!digito) return falhar();
            s = 8;
        }
    }

    void fechar_escalar() {
        escalar_ = false;
        if (numero_) {
            if (estado_numero_ != 2 && estado_numero_ != 3 && estado_numero_ != 5 && estado_numero_ != 8) return falhar();
        } else if (token_ != "true" && token_ != "false" && token_ != "null") {
            return falhar();
        }
        if (emitir_escalar_) {
            item();
            if (papel_escalar_ == Papel::Numero && numero_ && token_.size() <= kMaiorNumero)
                saida_ += token_;
            else if (papel_escalar_ == Papel::Verdade && token_ == "true")
                saida_ += "true";
            else if (papel_escalar_ == Papel::Erro && token_ != "null")
                saida_ += "true";
            else
                saida_ += "null";
        }
        depois_do_valor();
    }

    // ---- Textos ----

    void abrir_texto(Modo modo) {
        texto_ = true;
        modo_ = modo;
        escape_ = 0;
        alto_ = 0;
    }

    void byte_de_texto(unsigned char c) {
        if (escape_ == 1) {
            escape_ = 0;
            switch (c) {
            case '"': case '\\': case '/': return decodificado(c);
            case 'b': return decodificado('\b');
            case 'f': return decodificado('\f');
            case 'n': return decodificado('\n');
            case 'r': return decodificado('\r');
            case 't': return decodificado('\t');
            case 'u':
                escape_ = 2;
                hexa_ = 0;
                return;
            default:
                return falhar();
            }
        }
        if (escape_ >= 2) {
            const int h = valor_hexa(c);
            if (h < 0) return falhar();
            hexa_ = hexa_ * 16 + static_cast<std::uint32_t>(h);
            if (++escape_ == 6) {
                escape_ = 0;
                unidade(hexa_);
            }
            return;
        }
        if (c == '\\') {
            escape_ = 1;
            return;
        }
        if (c == '"') return fechar_texto();
        // Um caractere de controle sem escape: o leitor de linhas recusa a linha.
        if (c < 0x20) return falhar();
        decodificado(c);
    }

    // Uma unidade de UTF-16 de um \u: os pares de surrogates viram um caractere; uma metade
    // sozinha faz a linha inteira ser recusada, como o leitor de linhas recusa.
    void unidade(std::uint32_t u) {
        const bool baixo = u >= 0xDC00 && u <= 0xDFFF;
        if (alto_ != 0) {
            const std::uint32_t alto = alto_;
            alto_ = 0;
            if (!baixo) return falhar();
            return caractere(0x10000 + ((alto - 0xD800) << 10) + (u - 0xDC00));
        }
        if (baixo) return falhar();
        if (u >= 0xD800 && u <= 0xDBFF) {
            alto_ = u;
            return;
        }
        caractere(u);
    }

    void caractere(std::uint32_t cp) {
        if (cp < 0x80) {
            entregar(static_cast<unsigned char>(cp));
        } else if (cp < 0x800) {
            entregar(static_cast<unsigned char>(0xC0 | (cp >> 6)));
            entregar(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            entregar(static_cast<unsigned char>(0xE0 | (cp >> 12)));
            entregar(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
            entregar(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
        } else {
            entregar(static_cast<unsigned char>(0xF0 | (cp >> 18)));
            entregar(static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F)));
            entregar(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
            entregar(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
        }
    }

    // Um byte do texto que não veio de um \u.
    void decodificado(unsigned char c) {
        if (alto_ != 0) return falhar();
        entregar(c);
    }

    void entregar(unsigned char c) {
        switch (modo_) {
        case Modo::Fora:
            return;
        case Modo::Chave:
            if (chave_.size() <= 32) chave_ += static_cast<char>(c);
            return;
        case Modo::Guardar:
            if (cheio_) return;
            // O corte cai entre dois caracteres: depois do limite, só os bytes de continuação.
            if (guardado_.size() >= kTrechoDoTexto && (c & 0xC0) != 0x80) {
                cheio_ = true;
                return;
            }
            guardado_ += static_cast<char>(c);
            return;
        case Modo::Links:
            return link(c);
        case Modo::Interno:
        case Modo::Juntar:
            if (interno_ && !interno_->invalido_) interno_->um(c);
            return;
        }
    }

    void fechar_texto() {
        texto_ = false;
        if (alto_ != 0) return falhar();
        switch (modo_) {
        case Modo::Chave: {
            Quadro& q = pilha_.back();
            q.membro = chave_.size() > 32 ? Papel::Fora : papel_do_membro(q.papel, chave_);
            if (q.emitido && q.membro != Papel::Fora && q.membro != Papel::Juntado) {
                if (q.itens++ > 0) saida_ += ',';
                saida_ += '"';
                saida_ += chave_;
                saida_ += "\":";
            }
            espera_ = Espera::DoisPontos;
            return;
        }
        case Modo::Guardar:
            escrever_texto_json(guardado_, saida_);
            break;
        case Modo::Links:
            if (em_slug_) fechar_link();
            saida_ += '"';
            break;
        case Modo::Interno:
            fechar_interno("", "");
            break;
        case Modo::Fora:
        case Modo::Juntar:
            break;
        }
        depois_do_valor();
    }

    // ---- Links de artefato ----

    // O endereço é buscado como a colheita busca: depois dele, o slug vai até o primeiro
    // caractere que não pode estar num slug, e a busca recomeça nesse caractere.
    void link(unsigned char c) {
        if (em_slug_) {
            if (eh_do_slug(c)) {
                if (slug_.size() <= 120) slug_ += static_cast<char>(c);
                return;
            }
            fechar_link();
        }
        while (casados_ > 0 && static_cast<unsigned char>(kEnderecoDosArtefatos[casados_]) != c) casados_ = kFalhas[casados_ - 1];
        if (static_cast<unsigned char>(kEnderecoDosArtefatos[casados_]) == c) ++casados_;
        if (casados_ == kEnderecoDosArtefatos.size()) {
            casados_ = 0;
            em_slug_ = true;
            slug_.clear();
        }
    }

    // Um slug vazio ou longo demais a colheita recusaria: nem entra.
    void fechar_link() {
        em_slug_ = false;
        if (slug_.empty() || slug_.size() > 120) return;
        if (links_++ > 0) saida_ += ' ';
        saida_ += kEnderecoDosArtefatos;
        saida_ += slug_;
    }

    Papel raiz_;
    std::string saida_;
    bool invalido_ = false;
    Utf8 utf8_;
    std::vector<Quadro> pilha_;
    Espera espera_ = Espera::Valor;
    // O texto do resultado em curso, reduzido à parte (só um por vez).
    std::unique_ptr<Analisador> interno_;

    bool texto_ = false;
    Modo modo_ = Modo::Fora;
    int escape_ = 0;  // 0; 1 depois da barra; 2..5 nos dígitos de um \u
    std::uint32_t hexa_ = 0;
    std::uint32_t alto_ = 0;  // a metade alta de um par, esperando a baixa
    std::string chave_;
    std::string guardado_;  // o texto guardado em curso, decodificado
    bool cheio_ = false;
    std::size_t casados_ = 0;  // bytes do endereço já casados
    bool em_slug_ = false;
    std::string slug_;
    std::size_t links_ = 0;

    bool escalar_ = false;
    bool numero_ = false;
    int estado_numero_ = 0;
    std::string token_;
    Papel papel_escalar_ = Papel::Fora;
    bool emitir_escalar_ = false;
};

RedutorDeLinha::RedutorDeLinha() : a_(std::make_unique<Analisador>(Papel::Linha)) {}
RedutorDeLinha::~RedutorDeLinha() = default;
RedutorDeLinha::RedutorDeLinha(RedutorDeLinha&&) noexcept = default;
RedutorDeLinha& RedutorDeLinha::operator=(RedutorDeLinha&&) noexcept = default;

void RedutorDeLinha::passar(std::string_view pedaco) { a_->passar(pedaco); }

std::size_t RedutorDeLinha::guardados() const { return a_->guardados(); }

std::optional<std::string> RedutorDeLinha::terminar() { return a_->terminar(); }

}  // namespace uvo::conversas
