// Pastas de trabalho binárias do Office Open (xlsb): o mesmo pacote zip do xlsx, com as partes
// em registros binários (tipo e tamanho em inteiros de 7 bits por byte). Não há biblioteca
// para isto no sistema: um leitor pequeno nosso, que confere cada tamanho antes de ler.
#include <cstring>
#include <map>
#include <optional>

#include "arquivo/leitor_planilha.hpp"
#include "arquivo/zip_xml.hpp"

namespace uvo::arquivo::leitor {

namespace {

struct Reg {
    std::uint32_t tipo;
    std::string_view d;
};

class Registros {
public:
    explicit Registros(std::string_view b) : b_(b) {}
    // Falso no fim; um registro cortado também encerra (e marca `cortado`).
    std::optional<Reg> proximo() {
        if (pos_ >= b_.size()) return std::nullopt;
        std::uint32_t tipo = 0, tamanho = 0;
        for (int k = 0; k < 2; ++k) {
            if (pos_ >= b_.size()) return corte();
            auto c = static_cast<unsigned char>(b_[pos_++]);
            tipo |= static_cast<std::uint32_t>(c & 0x7F) << (7 * k);
            if (!(c & 0x80)) break;
            if (k == 1) return corte();
        }
        for (int k = 0; k < 4; ++k) {
            if (pos_ >= b_.size()) return corte();
            auto c = static_cast<unsigned char>(b_[pos_++]);
            tamanho |= static_cast<std::uint32_t>(c & 0x7F) << (7 * k);
            if (!(c & 0x80)) break;
            if (k == 3) return corte();
        }
        if (tamanho > b_.size() - pos_) return corte();
        Reg r{tipo, b_.substr(pos_, tamanho)};
        pos_ += tamanho;
        return r;
    }
    bool cortado = false;

private:
    std::optional<Reg> corte() {
        cortado = true;
        pos_ = b_.size();
        return std::nullopt;
    }
    std::string_view b_;
    std::size_t pos_ = 0;
};

// O cabeçalho de um registro em `b` a partir de `i` (tipo e tamanho em inteiros de 7 bits por
// byte): 0 inteiro (`i` passa dele), 1 faltam bytes, 2 inválido.
int cabecalho(std::string_view b, std::size_t& i, std::uint32_t& tipo, std::uint32_t& tamanho) {
    std::size_t p = i;
    tipo = 0, tamanho = 0;
    for (int k = 0; k < 2; ++k) {
        if (p >= b.size()) return 1;
        auto c = static_cast<unsigned char>(b[p++]);
        tipo |= static_cast<std::uint32_t>(c & 0x7F) << (7 * k);
        if (!(c & 0x80)) break;
        if (k == 1) return 2;
    }
    for (int k = 0; k < 4; ++k) {
        if (p >= b.size()) return 1;
        auto c = static_cast<unsigned char>(b[p++]);
        tamanho |= static_cast<std::uint32_t>(c & 0x7F) << (7 * k);
        if (!(c & 0x80)) break;
        if (k == 3) return 2;
    }
    i = p;
    return 0;
}

// Os registros de uma parte lida aos pedaços: só o pedaço atual fica na memória, por maior que
// seja a folha, e a leitura pode parar no meio.
class RegistrosEmFluxo {
public:
    explicit RegistrosEmFluxo(LeituraDeParte parte) : parte_(std::move(parte)) {}
    // O próximo registro (os dados valem até a chamada seguinte); nada no fim; erro na leitura da
    // parte ou num registro cortado.
    std::expected<std::optional<Reg>, std::string> proximo() {
        for (;;) {
            std::size_t i = pos_;
            std::uint32_t tipo = 0, tamanho = 0;
            int r = cabecalho(buf_, i, tipo, tamanho);
            if (r == 2) return std::unexpected(std::string("truncated sheet"));
            if (r == 0 && tamanho <= buf_.size() - i) {
                pos_ = i + tamanho;
                return Reg{tipo, std::string_view(buf_).substr(i, tamanho)};
            }
            if (fim_) {
                if (pos_ >= buf_.size()) return std::nullopt;
                return std::unexpected(std::string("truncated sheet"));
            }
            buf_.erase(0, pos_);
            pos_ = 0;
            const std::size_t antes = buf_.size();
            buf_.resize(antes + 65536);
            auto n = parte_.ler(buf_.data() + antes, 65536);
            if (!n) return std::unexpected(n.error());
            buf_.resize(antes + *n);
            fim_ = *n == 0;
        }
    }

private:
    LeituraDeParte parte_;
    std::string buf_;
    std::size_t pos_ = 0;
    bool fim_ = false;
};

// XLWideString: contagem de 32 bits e caracteres UTF-16 LE; avança `pos`.
std::optional<std::string> texto_largo(std::string_view d, std::size_t& pos) {
    if (pos + 4 > d.size()) return std::nullopt;
    std::uint32_t n = le32(d, pos);
    pos += 4;
    if (n == 0xFFFFFFFF) return std::string();  // nulo
    if (n > (d.size() - pos) / 2) return std::nullopt;
    std::string s = decodificar_utf16(d.substr(pos, 2 * static_cast<std::size_t>(n)), true);
    pos += 2 * static_cast<std::size_t>(n);
    return s;
}

constexpr std::uint32_t ROWHDR = 0, RK = 2, ERRO = 3, BOOL = 4, REAL = 5, ST = 6, ISST = 7, FSTRING = 8, FNUM = 9,
                        FBOOL = 10, FERRO = 11, SSTITEM = 19, BRTBEGINSST = 159, FMT = 44, XF = 47, WSDIM = 148, WBPROP = 153, BUNDLESH = 156,
                        INICIO_XFS = 617, FIM_XFS = 618;

class LivroXlsb : public LivroDePacote {
public:
    using LivroDePacote::LivroDePacote;

    std::expected<void, std::string> carregar(Orcamento& o) {
        std::string livro = documento_principal(zip_, "xl/workbook.bin", o);
        if (!livro.ends_with(".bin")) return std::unexpected(std::string("not a binary workbook"));
        auto dados = ler_parte(livro, o);
        if (!dados) return std::unexpected(dados.error());
        Registros r(*dados);
        while (auto reg = r.proximo()) {
            if (reg->tipo == BUNDLESH && reg->d.size() >= 8) {
                // Além da lista só se conta: nada de decodificar milhões de nomes.
                if (!cabe_na_lista()) {
                    contar();
                    continue;
                }
                std::size_t pos = 8;
                auto id = texto_largo(reg->d, pos);
                auto nome = id ? texto_largo(reg->d, pos) : std::nullopt;
                if (id && nome) folha(*nome, *id);
            } else if (reg->tipo == WBPROP && reg->d.size() >= 4) {
                sistema_1904_ = le32(reg->d, 0) & 1;
            }
        }
        if (r.cortado) return std::unexpected(std::string("truncated workbook.bin"));
        dados->clear();
        dados->shrink_to_fit();
        achar_partes(livro, o);
        ler_estilos(parte_relativa(livro, "styles.bin"), o);
        parte_dos_textos_ = parte_relativa(livro, "sharedStrings.bin");
        ler_textos(parte_dos_textos_, o);
        return {};
    }

    std::expected<void, std::string> ler(Coletor& coletor, Orcamento& o) override {
        auto parte = parte_da_folha();
        if (!parte) return std::unexpected(parte.error());
        esquecer_busca();
        if (textos_.cortada()) buscar_textos_da_folha(*parte, o);
        auto leitura = LeituraDeParte::abrir(zip_, *parte, &o);
        if (!leitura) return std::unexpected(leitura.error());
        RegistrosEmFluxo r(std::move(*leitura));
        std::uint32_t linha = 0;
        for (;;) {
            auto proximo = r.proximo();
            if (!proximo) return std::unexpected(proximo.error());
            if (!*proximo) return {};
            const Reg* reg = &**proximo;
            auto d = reg->d;
            if (reg->tipo == WSDIM) {
                // Primeira e última linha, primeira e última coluna: a faixa que o Excel grava.
                if (d.size() >= 16) coletor.dimensao(le32(d, 0), le32(d, 4), le32(d, 8), le32(d, 12));
                continue;
            }
            if (reg->tipo == ROWHDR) {
                if (d.size() >= 4) linha = le32(d, 0);
                continue;
            }
            if (reg->tipo < RK || reg->tipo > FERRO || d.size() < 8) continue;
            std::uint32_t coluna = le32(d, 0), estilo = le32(d, 4) & 0xFFFFFF;
            if (linha >= 1048576 || coluna >= 16384) continue;
            auto numero = [&](double x) {
                int tipo = this->estilo(estilo);
                return tipo ? Valor::de_data(x, tipo == 2, sistema_1904_) : Valor::de_real(x);
            };
            std::optional<Valor> v;
            std::size_t pos = 8;
            switch (reg->tipo) {
                case RK:
                    if (d.size() >= 12) v = numero(de_rk(le32(d, 8)));
                    break;
                case REAL:
                case FNUM:
                    if (d.size() >= 16) {
                        double x;
                        std::memcpy(&x, d.data() + 8, 8);
                        v = numero(x);
                    }
                    break;
                case ERRO:
                case FERRO:
                    if (d.size() >= 9) v = Valor::de_erro(codigo_do_erro(static_cast<unsigned char>(d[8])));
                    break;
                case BOOL:
                case FBOOL:
                    if (d.size() >= 9) v = Valor::de_booleano(d[8] != 0);
                    break;
                case ST:
                case FSTRING:
                    if (auto t = texto_largo(d, pos)) v = Valor::de_texto(std::move(*t));
                    break;
                case ISST:
                    if (d.size() < 12) break;
                    // Um texto que o orçamento deixou de fora: a folha vem até a linha de cima.
                    if (texto_cortado(le32(d, 8))) {
                        coletor.texto_de_fora(linha);
                        v = Valor{};
                    } else {
                        v = texto(le32(d, 8));
                    }
                    break;
                default: break;
            }
            if (v && !coletor.celula(linha, coluna, *v)) return std::unexpected(std::string(FOLHA_GRANDE_DEMAIS));
            // As linhas mostradas já vieram e a faixa declarada dá o total: o resto não é lido.
            if (v && coletor.basta()) return std::unexpected(std::string(JA_BASTA));
        }
    }

private:
    // Os textos além da tabela cortada que as primeiras linhas da folha usam: um passeio pelos
    // registros da folha anota os índices, e outro pela parte dos textos busca só esses. Os dois
    // só atravessam bytes (saem do teto dos pulados), e sem limite de parte: param sozinhos.
    void buscar_textos_da_folha(const std::string& parte, Orcamento& o) {
        const bool antes = o.pulando;
        o.pulando = true;
        if (auto leitura = LeituraDeParte::abrir(zip_, parte, &o, UINT64_MAX)) {
            RegistrosEmFluxo r(std::move(*leitura));
            std::uint32_t linha = 0;
            std::optional<std::uint64_t> fim;  // a primeira linha depois das que a folha mostra
            for (;;) {
                auto proximo = r.proximo();
                if (!proximo || !*proximo) break;
                const Reg& reg = **proximo;
                if (reg.tipo == ROWHDR && reg.d.size() >= 4) {
                    linha = le32(reg.d, 0);
                    if (fim && linha >= *fim) break;
                } else if (reg.tipo == ISST && reg.d.size() >= 12) {
                    if (!fim) fim = static_cast<std::uint64_t>(linha) + LIMITE_LINHAS_DA_TABELA;
                    if (!anotar_falta(le32(reg.d, 8))) break;
                }
            }
        }
        if (preparar_busca()) {
            if (auto leitura = LeituraDeParte::abrir(zip_, parte_dos_textos_, &o, UINT64_MAX)) {
                RegistrosEmFluxo r(std::move(*leitura));
                // Contados como na tabela: cada registro de texto com dados é um índice.
                for (std::uint64_t i = 0;;) {
                    auto proximo = r.proximo();
                    if (!proximo || !*proximo) break;
                    const Reg& reg = **proximo;
                    if (reg.tipo != SSTITEM || reg.d.empty()) continue;
                    if (precisa(i)) {
                        std::size_t pos = 1;
                        auto lido = texto_largo(reg.d, pos);
                        if (!buscado(lido ? *lido : std::string_view())) break;
                    }
                    ++i;
                }
            }
        }
        o.pulando = antes;
    }

    // A parte inteira, com os bytes descompactados tirados do orçamento do livro.
    std::expected<std::string, std::string> ler_parte(const std::string& parte, Orcamento& o) const {
        auto dados = zip_.ler(parte);
        if (dados && !o.gastar_bytes(dados->size())) return std::unexpected(std::string(LIVRO_GRANDE_DEMAIS));
        return dados;
    }

    void ler_estilos(const std::string& parte, Orcamento& o) {
        if (!zip_.tem(parte)) return;
        auto dados = ler_parte(parte, o);
        if (!dados) return;
        std::map<unsigned, int> formatos;
        std::vector<unsigned> xfs;
        bool em_xfs = false;
        Registros r(*dados);
        while (auto reg = r.proximo()) {
            if (reg->tipo == FMT && reg->d.size() >= 2 && formatos.size() < LIMITE_ESTILOS) {
                std::size_t pos = 2;
                if (auto t = texto_largo(reg->d, pos)) formatos[le16(reg->d, 0)] = tipo_do_formato(*t);
            } else if (reg->tipo == INICIO_XFS) {
                em_xfs = true;
            } else if (reg->tipo == FIM_XFS) {
                em_xfs = false;
            } else if (reg->tipo == XF && em_xfs && reg->d.size() >= 4 && xfs.size() < LIMITE_ESTILOS) {
                xfs.push_back(le16(reg->d, 2));
            }
        }
        estilo_data_ = estilos_de_data(xfs, formatos);
    }

    // Aos pedaços: uma tabela maior que o limite de uma parte (um livro de milhões de textos) fica
    // com os primeiros textos, e a tabela cortada faz as folhas mostrarem as linhas de cima.
    void ler_textos(const std::string& parte, Orcamento& o) {
        if (!zip_.tem(parte)) return;
        auto leitura = LeituraDeParte::abrir(zip_, parte, &o);
        if (!leitura) return textos_.cortar();
        RegistrosEmFluxo r(std::move(*leitura));
        for (;;) {
            auto proximo = r.proximo();
            // O limite da parte, o orçamento do livro ou um registro estragado: o resto fica de fora.
            if (!proximo) return textos_.cortar();
            if (!*proximo) return;
            const Reg& reg = **proximo;
            if (reg.tipo == BRTBEGINSST && reg.d.size() >= 8) {
                // O número de textos que a tabela declara: lugar para eles de uma vez, sem dobrar.
                textos_.reservar(le32(reg.d, 4), o);
                continue;
            }
            if (reg.tipo != SSTITEM || reg.d.empty()) continue;
            std::size_t pos = 1;  // bandeiras de texto rico e fonético
            auto lido = texto_largo(reg.d, pos);
            if (!textos_.juntar(lido ? *lido : std::string_view(), o)) return;  // o resto fica de fora
        }
    }

    std::string parte_dos_textos_;
};

}  // namespace

Aberto abrir_xlsb(std::string_view bytes, Orcamento& o) { return abrir_pacote<LivroXlsb>(bytes, o); }

}  // namespace uvo::arquivo::leitor
