// Pastas de trabalho do formato binário antigo (xls, xla): o arquivo composto OLE2 lido por um
// leitor nosso, pequeno e com limites (cadeias com laço, setores fora do arquivo, tamanhos
// declarados maiores que o arquivo), e os registros BIFF8 do fluxo "Workbook".
#include <cstring>
#include <map>
#include <optional>

#include "arquivo/leitor_planilha.hpp"

namespace uvo::arquivo::leitor {

namespace {

// Only kFimDaCadeia ends a chain normally. kLivre is accepted just as "no mini FAT" in the header.
// Inside a chain it is an index beyond the table, so cadeia() refuses it.
constexpr std::uint32_t kFimDaCadeia = 0xFFFFFFFE;
constexpr std::uint32_t kLivre = 0xFFFFFFFF;

// O arquivo composto: só o que precisamos para achar e ler um fluxo pelo nome.
class Composto {
public:
    // Builds the tables in dependency order: the sector size, then the FAT, then the directory and
    // mini FAT that are read through it, and last the mini stream found by the root entry. The
    // result keeps a view of b, so b must outlive it; what fluxo() returns is a copy.
    static std::expected<Composto, std::string> abrir(std::string_view b) {
        static constexpr unsigned char assinatura[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        // The 512-byte minimum covers each fixed header read below: the last of the 109 FAT
        // entries ends at 0x4C + 4 * 109 = 512.
        if (b.size() < 512 || std::memcmp(b.data(), assinatura, 8) != 0)
            return std::unexpected(std::string("not an OLE2 compound document"));
        Composto c;
        c.b_ = b;
        // Both sizes are powers of two: 9 gives 512-byte sectors, 12 gives 4096, and the mini
        // exponent must be 6 because cadeia() works with fixed 64-byte mini sectors.
        unsigned deslocamento = le16(b, 0x1E), mini = le16(b, 0x20);
        if ((deslocamento != 9 && deslocamento != 12) || mini != 6)
            return std::unexpected(std::string("invalid OLE2 sector size"));
        c.setor_ = std::size_t{1} << deslocamento;
        // Streams shorter than this many bytes live in the mini stream; fluxo() uses it to pick
        // the table to follow.
        c.corte_ = le32(b, 0x38);
        // Lista dos setores da FAT: 109 no cabeçalho, o resto em setores DIFAT encadeados.
        std::vector<std::uint32_t> setores_fat;
        std::uint32_t n_fat = le32(b, 0x2C);
        // An upper bound on the sectors the file can hold, rounded up: 10240 bytes in 512-byte
        // sectors give 21. A larger FAT count is refused before anything is collected.
        std::size_t max_setores = b.size() / c.setor_ + 1;
        if (n_fat > max_setores) return std::unexpected(std::string("invalid OLE2 FAT size"));
        for (std::size_t i = 0; i < 109 && setores_fat.size() < n_fat; ++i) setores_fat.push_back(le32(b, 0x4C + 4 * i));
        std::uint32_t difat = le32(b, 0x44);
        // With 512-byte sectors each DIFAT sector brings 127 FAT sector numbers and, at byte 508,
        // the number of the next DIFAT sector. Every pass adds entries until n_fat is reached, so
        // a chain that loops still ends.
        for (std::size_t passos = 0; setores_fat.size() < n_fat; ++passos) {
            if (passos > max_setores) return std::unexpected(std::string("invalid OLE2 DIFAT chain"));
            auto s = c.setor(difat);
            if (!s) return std::unexpected(std::string("invalid OLE2 DIFAT chain"));
            std::size_t por_setor = c.setor_ / 4 - 1;
            for (std::size_t i = 0; i < por_setor && setores_fat.size() < n_fat; ++i) setores_fat.push_back(le32(*s, 4 * i));
            difat = le32(*s, 4 * por_setor);
        }
        // The FAT sectors are joined in list order, because the position of an entry in fat_ is
        // the number of the sector it describes. This must be finished before the first call to
        // cadeia().
        for (std::uint32_t f : setores_fat) {
            auto s = c.setor(f);
            if (!s) return std::unexpected(std::string("invalid OLE2 FAT sector"));
            for (std::size_t i = 0; i < c.setor_ / 4; ++i) c.fat_.push_back(le32(*s, 4 * i));
        }
        // No length is passed for the directory, so the chain is followed to its end mark and the
        // result is not trimmed.
        auto dir = c.cadeia(c.fat_, le32(b, 0x30), c.setor_, UINT64_MAX, false);
        if (!dir) return std::unexpected(dir.error());
        c.diretorio_ = std::move(*dir);
        // The root is the first 128-byte entry; its start sector (0x74) and size (0x78) are read
        // below without further checks.
        if (c.diretorio_.size() < 128) return std::unexpected(std::string("invalid OLE2 directory"));
        // A raiz guarda o mini fluxo; a mini FAT é uma cadeia comum.
        std::uint32_t mini_fat = le32(b, 0x3C);
        if (mini_fat != kFimDaCadeia && mini_fat != kLivre) {
            auto mf = c.cadeia(c.fat_, mini_fat, c.setor_, UINT64_MAX, false);
            if (!mf) return std::unexpected(mf.error());
            for (std::size_t i = 0; i + 4 <= mf->size(); i += 4) c.mini_fat_.push_back(le32(*mf, i));
        }
        std::uint64_t tamanho_raiz = le32(c.diretorio_, 0x78);
        auto raiz = c.cadeia(c.fat_, le32(c.diretorio_, 0x74), c.setor_, tamanho_raiz, true);
        // A damaged mini stream does not stop the opening: it stays empty, long streams can still
        // be read, and a short non-empty one fails later in cadeia().
        if (raiz) c.mini_fluxo_ = std::move(*raiz);
        return c;
    }

    // O fluxo cujo nome é um dos dados (sem diferenciar maiúsculas de A a Z).
    std::expected<std::string, std::string> fluxo(std::initializer_list<std::string_view> nomes) const {
        // Entries are scanned in stored order, without walking the directory tree. When several of
        // the names exist, the first entry in the directory wins, not the first name in the list.
        for (std::size_t e = 0; e + 128 <= diretorio_.size(); e += 128) {
            std::string_view ent(diretorio_.data() + e, 128);
            if (ent[0x42] != 2) continue;  // só fluxos
            std::size_t len = le16(ent, 0x40);
            // The length is in bytes, includes the two-byte terminator and cannot pass the 64
            // bytes of the name field.
            if (len < 2 || len > 64) continue;
            std::string nome;
            // Stops before the terminator: "Workbook" is stored with length 18, so i goes from 0
            // to 14 and gives 8 characters. Characters outside ASCII become '?'.
            for (std::size_t i = 0; i + 2 < len; i += 2) {
                std::uint16_t ch = le16(ent, i);
                nome.push_back(ch < 128 ? static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch) : '?');
            }
            for (auto n : nomes) {
                std::string m(n);
                for (auto& ch : m) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
                if (m != nome) continue;
                std::uint64_t tamanho = le32(ent, 0x78);
                // With a cutoff of 4096, a stream of 4095 bytes is read from the mini stream and
                // one of 4096 from ordinary sectors. The start sector is a number in a different
                // table in each case.
                if (tamanho < corte_) return cadeia(mini_fat_, le32(ent, 0x74), 64, tamanho, true, true);
                return cadeia(fat_, le32(ent, 0x74), setor_, tamanho, true);
            }
        }
        return std::unexpected(std::string("no Workbook stream in the compound document"));
    }

private:
    // The header takes the place of one sector, hence the + 1: with 512-byte sectors, sector 0
    // starts at byte 512. The sum is done in 64 bits so that a large n cannot wrap. Numbers from
    // 0xFFFFFFFA up are marks, not sectors, and a last sector cut short by the end of the file is
    // refused.
    std::optional<std::string_view> setor(std::uint32_t n) const {
        std::uint64_t ini = (static_cast<std::uint64_t>(n) + 1) * setor_;
        if (n >= 0xFFFFFFFA || ini + setor_ > b_.size()) return std::nullopt;
        return b_.substr(ini, setor_);
    }

    // Segue uma cadeia de setores: cada setor no máximo uma vez, nunca além do arquivo.
    std::expected<std::string, std::string> cadeia(const std::vector<std::uint32_t>& tabela, std::uint32_t inicio,
                                                   std::size_t tamanho_setor, std::uint64_t tamanho, bool exato,
                                                   bool mini = false) const {
        std::string dados;
        std::vector<bool> visto(tabela.size(), false);
        std::uint32_t s = inicio;
        // Stops at the end mark or as soon as there are enough bytes, so links after the needed
        // part are not examined. A size of zero returns empty text without looking at the start
        // sector.
        while (s != kFimDaCadeia && dados.size() < tamanho) {
            // The range test comes first because visto has one position per table entry. A sector
            // seen twice means a loop, which would otherwise repeat until the requested size was
            // reached.
            if (s >= tabela.size() || visto[s]) return std::unexpected(std::string("invalid OLE2 sector chain"));
            visto[s] = true;
            if (mini) {
                std::uint64_t ini = static_cast<std::uint64_t>(s) * 64;
                if (ini + 64 > mini_fluxo_.size()) return std::unexpected(std::string("invalid OLE2 mini stream"));
                dados.append(mini_fluxo_, ini, 64);
            } else {
                auto d = setor(s);
                if (!d) return std::unexpected(std::string("OLE2 sector outside the file"));
                dados.append(*d);
            }
            s = tabela[s];
        }
        (void)tamanho_setor;
        // Sectors come whole, so a 1000-byte stream in 512-byte sectors yields 1024 bytes and is
        // cut back to 1000. A chain that ends early is an error, not a shorter stream.
        if (exato) {
            if (dados.size() < tamanho) return std::unexpected(std::string("truncated OLE2 stream"));
            dados.resize(tamanho);
        }
        return dados;
    }

    // A view of the caller's bytes; ordinary sectors are cut from it on demand.
    std::string_view b_;
    std::size_t setor_ = 512;
    std::uint32_t corte_ = 4096;
    std::vector<std::uint32_t> fat_, mini_fat_;
    std::string diretorio_, mini_fluxo_;
};

// Caracteres de um texto BIFF8: um byte cada (Latin-1) ou UTF-16 LE.
std::string caracteres(std::string_view b, bool largo) {
    if (largo) return decodificar_utf16(b, true);
    std::string s;
    for (char ch : b) {
        auto u = static_cast<unsigned char>(ch);
        if (u < 0x80) {
            s.push_back(ch);
        } else {
            // Latin-1 codes equal the first 256 Unicode code points, so two UTF-8 bytes are
            // enough: 0xE9 becomes 0xC3 0xA9.
            s.push_back(static_cast<char>(0xC0 | (u >> 6)));
            s.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        }
    }
    return s;
}

// Lê através de um registro e das suas continuações (CONTINUE), como um texto só; nos
// caracteres, cada continuação recomeça com o seu próprio byte de largura.
class Continuado {
public:
    explicit Continuado(std::vector<std::string_view> partes) : partes_(std::move(partes)) {}

    // Turns true only after a read has tried to go past the last part. Right after the last byte
    // is consumed it is still false, and the next texto() returns nothing.
    bool fim() const { return i_ >= partes_.size(); }

    // Reads n bytes, lowest first, even when they are split between two parts: 0x34 then 0x12
    // gives 0x1234.
    std::optional<std::uint64_t> numero(std::size_t n) {
        std::uint64_t v = 0;
        for (std::size_t k = 0; k < n; ++k) {
            auto b = byte();
            if (!b) return std::nullopt;
            v |= static_cast<std::uint64_t>(*b) << (8 * k);
        }
        return v;
    }

    // Skipping zero bytes succeeds even at the very end, which a plain text closing its record
    // depends on.
    bool pular(std::uint64_t n) {
        while (n > 0) {
            if (!ajustar()) return false;
            std::size_t aqui = std::min<std::uint64_t>(n, partes_[i_].size() - pos_);
            pos_ += aqui;
            n -= aqui;
        }
        return true;
    }

    // Texto de unicode rico (XLUnicodeRichExtendedString).
    std::optional<std::string> texto() {
        auto cch = numero(2), flags = numero(1);
        if (!cch || !flags) return std::nullopt;
        bool largo = *flags & 1;
        // The counts of formatting runs and of extended data come before the characters, but the
        // data itself comes after them. Both are kept so that the end of this method can skip it
        // and leave the position at the next text.
        std::uint64_t runs = 0, ext = 0;
        if (*flags & 8) {
            auto r = numero(2);
            if (!r) return std::nullopt;
            runs = *r;
        }
        if (*flags & 4) {
            auto e = numero(4);
            if (!e) return std::nullopt;
            ext = *e;
        }
        std::string s;
        std::uint64_t faltam = *cch;
        while (faltam > 0) {
            if (i_ >= partes_.size()) return std::nullopt;
            // ajustar() cannot be used here: only a break in the middle of the characters is
            // followed by a width byte. With 10 characters due and 6 in this part, 6 are taken,
            // the width byte is read and the other 4 may use the other width.
            if (pos_ >= partes_[i_].size()) {
                ++i_, pos_ = 0;
                if (i_ >= partes_.size() || partes_[i_].empty()) return std::nullopt;
                largo = partes_[i_][pos_++] & 1;  // nova largura na continuação
                continue;
            }
            std::size_t por = largo ? 2 : 1;
            std::size_t cabem = (partes_[i_].size() - pos_) / por;
            // A single byte left over in a wide part cannot form a character; it is dropped so
            // that the next turn moves to the continuation.
            if (cabem == 0) {
                pos_ = partes_[i_].size();
                continue;
            }
            std::size_t n = std::min<std::uint64_t>(faltam, cabem);
            s += caracteres(partes_[i_].substr(pos_, n * por), largo);
            pos_ += n * por;
            faltam -= n;
        }
        // Each formatting run takes 4 bytes. Failing to skip them fails the text too, since the
        // start of the next one would be unknown.
        if (!pular(runs * 4) || !pular(ext)) return std::nullopt;
        return s;
    }

private:
    // Moves on only when a byte is wanted, and loops because a continuation can be empty.
    bool ajustar() {
        while (i_ < partes_.size() && pos_ >= partes_[i_].size()) ++i_, pos_ = 0;
        return i_ < partes_.size();
    }
    std::optional<unsigned> byte() {
        if (!ajustar()) return std::nullopt;
        return static_cast<unsigned char>(partes_[i_][pos_++]);
    }

    std::vector<std::string_view> partes_;
    std::size_t i_ = 0, pos_ = 0;
};

// dados is a view into the stream, valid only while the stream's text stays in place.
struct Registro {
    std::uint16_t tipo;
    std::string_view dados;
};

// Registros a partir de uma posição do fluxo; falso no fim ou num registro cortado.
class Registros {
public:
    Registros(std::string_view fluxo, std::size_t pos) : f_(fluxo), pos_(pos) {}
    // Each record is a 2-byte type, a 2-byte length and the data. The end of the stream and a cut
    // record give the same empty result, so callers need the EOF_ record to know that they
    // finished properly.
    std::optional<Registro> proximo() {
        if (pos_ + 4 > f_.size()) return std::nullopt;
        std::uint16_t tipo = le16(f_, pos_), len = le16(f_, pos_ + 2);
        if (pos_ + 4 + len > f_.size()) return std::nullopt;
        Registro r{tipo, f_.substr(pos_ + 4, len)};
        pos_ += 4u + len;
        return r;
    }
    // Looks at the next type without moving, so that the SST reader can take its continuations and
    // leave any other record for the main loop.
    std::optional<std::uint16_t> espiar() const {
        if (pos_ + 4 > f_.size()) return std::nullopt;
        return le16(f_, pos_);
    }

private:
    std::string_view f_;
    std::size_t pos_;
};

// Record types as stored in the stream. EOF_ has its underscore because EOF is a macro of
// <cstdio>.
constexpr std::uint16_t BOF = 0x0809, EOF_ = 0x000A, CONTINUE = 0x003C, BOUNDSHEET = 0x0085, DATEMODE = 0x0022,
                        FORMAT = 0x041E, XF = 0x00E0, SST = 0x00FC, NUMBER = 0x0203, RK = 0x027E, MULRK = 0x00BD,
                        LABELSST = 0x00FD, LABEL = 0x0204, RSTRING = 0x00D6, BOOLERR = 0x0205, FORMULA = 0x0006,
                        STRING = 0x0207, DIMENSIONS = 0x0200;

// A workbook over its own copy of the stream. carregar() must succeed before ler(): it fills the
// sheet positions, shared texts, date styles and date system that the cells refer to by number.
class LivroXls : public LivroListado {
public:
    explicit LivroXls(std::string fluxo) : fluxo_(std::move(fluxo)) {}

    std::expected<void, std::string> carregar(Orcamento& o) {
        if (!o.gastar_bytes(fluxo_.size())) return std::unexpected(std::string(LIVRO_GRANDE_DEMAIS));
        Registros r(fluxo_, 0);
        auto bof = r.proximo();
        if (!bof || bof->tipo != BOF || bof->dados.size() < 4) return std::unexpected(std::string("missing BOF record"));
        if (le16(bof->dados, 0) != 0x0600) return std::unexpected(std::string("unsupported BIFF version (only BIFF8)"));
        std::map<unsigned, int> formatos;
        // The position in this list is the XF number that cells carry. Records past the limit are
        // not added, and their cells are read as plain numbers.
        std::vector<unsigned> xfs;
        bool fim = false;
        while (auto reg = r.proximo()) {
            auto d = reg->dados;
            if (reg->tipo == EOF_) {
                fim = true;
                break;
            }
            // Bytes 0 to 3 hold the sheet's position in the stream, byte 5 its type, byte 6 the
            // number of characters in the name and byte 7 their width. A name that passes the end
            // of the record leaves the sheet out of both the list and the count.
            if (reg->tipo == BOUNDSHEET && d.size() >= 8) {
                std::size_t cch = static_cast<unsigned char>(d[6]);
                bool largo = static_cast<unsigned char>(d[7]) & 1;
                std::size_t bytes = cch * (largo ? 2 : 1);
                if (8 + bytes > d.size()) continue;
                // Além da lista só se conta: nada de decodificar milhões de nomes.
                if (!cabe_na_lista()) {
                    contar();
                    continue;
                }
                // The name and the position are added together so that atual() points to the same
                // sheet in both lists.
                listar(caracteres(d.substr(8, bytes), largo));
                folhas_.push_back({le32(d, 0), static_cast<unsigned char>(d[5])});
            } else if (reg->tipo == DATEMODE && d.size() >= 2) {
                sistema_1904_ = le16(d, 0) == 1;
            } else if (reg->tipo == FORMAT && d.size() >= 5 && formatos.size() < LIMITE_ESTILOS) {
                std::size_t cch = le16(d, 2);
                bool largo = static_cast<unsigned char>(d[4]) & 1;
                std::size_t bytes = cch * (largo ? 2 : 1);
                if (5 + bytes <= d.size()) formatos[le16(d, 0)] = tipo_do_formato(caracteres(d.substr(5, bytes), largo));
            } else if (reg->tipo == XF && d.size() >= 4 && xfs.size() < LIMITE_ESTILOS) {
                xfs.push_back(le16(d, 2));
            } else if (reg->tipo == SST && d.size() >= 8) {
                // The shared texts may run over many CONTINUE records, so all parts are gathered
                // first and read as one sequence.
                std::vector<std::string_view> partes{d.substr(8)};
                while (r.espiar() == CONTINUE) partes.push_back(r.proximo()->dados);
                Continuado c(std::move(partes));
                std::uint64_t unicos = le32(d, 4);
                // Cada texto tem ao menos 3 bytes no registro: a tabela é reservada de uma vez.
                textos_.reservar(std::min<std::uint64_t>(unicos, fluxo_.size() / 3), o);
                // Cells refer to these texts by position. A failure therefore ends the loop
                // instead of skipping one text, which would shift all the later ones.
                for (std::uint64_t i = 0; i < unicos && !c.fim(); ++i) {
                    auto t = c.texto();
                    if (!t) break;  // um texto estragado: o resto fica de fora
                    if (!textos_.juntar(*t, o)) break;  // o orçamento acabou: o resto fica de fora
                }
            }
        }
        // The loop also ends at a cut record; only EOF_ shows that the globals were read to the
        // end.
        if (!fim) return std::unexpected(std::string("truncated workbook globals"));
        // Done after the loop because it needs both lists complete: XF records name a format by
        // its code, and FORMAT records say what that code is.
        estilo_data_ = estilos_de_data(xfs, formatos);
        return {};
    }

    std::string chave() const override { return std::to_string(folhas_[atual()].posicao); }

    std::expected<void, std::string> ler(Coletor& coletor, Orcamento& o) override {
        const auto& folha = folhas_[atual()];
        if (folha.tipo != 0 && folha.tipo != 1) return std::unexpected(std::string("not a worksheet"));
        // The position is absolute in the stream. One beyond its end makes the first read fail and
        // is reported as a missing BOF.
        Registros r(fluxo_, folha.posicao);
        auto bof = r.proximo();
        if (!bof || bof->tipo != BOF) return std::unexpected(std::string("missing sheet BOF"));
        // Starts at 1 for the BOF just read. A chart inside the sheet raises it to 2 and its EOF_
        // brings it back to 1; the sheet's own EOF_ takes it to 0 and ends the reading.
        int nivel = 1;
        bool formula_texto = false;
        std::uint16_t fl = 0, fc = 0, fx = 0;
        // Shared by all numeric records: the XF number decides whether the value is a date or a
        // plain number. An XF number outside the table counts as a plain number.
        auto numero = [&](std::uint16_t l, std::uint16_t c, std::uint16_t x, double d) {
            int tipo = x < estilo_data_.size() ? estilo_data_[x] : 0;
            Valor v = tipo ? Valor::de_data(d, tipo == 2, sistema_1904_) : Valor::de_real(d);
            return coletor.celula(l, c, v);
        };
        while (auto reg = r.proximo()) {
            // The 4 header bytes are charged too, so a long run of empty records also uses up the
            // budget. Nested records are charged before being skipped.
            if (!o.gastar_bytes(reg->dados.size() + 4)) return std::unexpected(std::string(LIVRO_GRANDE_DEMAIS));
            auto d = reg->dados;
            // Subfluxos aninhados (gráficos dentro da folha) ficam de fora.
            if (reg->tipo == BOF) {
                ++nivel;
                continue;
            }
            if (reg->tipo == EOF_) {
                if (--nivel == 0) return {};
                continue;
            }
            if (nivel != 1) continue;
            bool ok = true;
            // Any other record cancels a formula still waiting for its text, so a later STRING
            // cannot be placed in an old cell.
            if (reg->tipo != STRING && reg->tipo != CONTINUE) formula_texto = false;
            switch (reg->tipo) {
                // The stored ends are exclusive. Rows 0 and 100 with columns 0 and 5 become 0 to
                // 99 and 0 to 4; testing for zero first keeps the subtractions from wrapping.
                case DIMENSIONS:
                    // Primeira linha, última + 1, primeira coluna, última + 1: a faixa que o Excel grava.
                    if (d.size() >= 12 && le32(d, 4) > 0 && le16(d, 10) > 0)
                        coletor.dimensao(le32(d, 0), le32(d, 4) - 1, le16(d, 8), le16(d, 10) - 1u);
                    break;
                case NUMBER:
                    if (d.size() >= 14) {
                        double v;
                        // Copied instead of cast, because the 8 bytes have no guaranteed alignment
                        // inside the stream.
                        std::memcpy(&v, d.data() + 6, 8);
                        ok = numero(le16(d, 0), le16(d, 2), le16(d, 4), v);
                    }
                    break;
                case RK:
                    if (d.size() >= 10) ok = numero(le16(d, 0), le16(d, 2), le16(d, 4), de_rk(le32(d, 6)));
                    break;
                case MULRK:
                    if (d.size() >= 6) {
                        std::uint16_t l = le16(d, 0), c = le16(d, 2);
                        // After the row and first column come 6-byte pairs of XF and RK value, and
                        // the final 2 bytes are the last column. With 18 bytes, k takes 4 and 10,
                        // giving two neighbouring cells.
                        for (std::size_t k = 4; ok && k + 6 <= d.size() - 2; k += 6, ++c)
                            ok = numero(l, c, le16(d, k), de_rk(le32(d, k + 2)));
                    }
                    break;
                case LABELSST:
                    if (d.size() >= 10) {
                        std::uint32_t k = le32(d, 6);
                        // Um texto que o orçamento deixou de fora: a folha vem até a linha de cima.
                        if (k >= textos_.size() && textos_.cortada()) {
                            coletor.sem_lugar(le16(d, 0));
                            ok = coletor.celula(le16(d, 0), le16(d, 2), Valor{});
                        } else if (k < textos_.size())
                            ok = coletor.celula(le16(d, 0), le16(d, 2), Valor::de_texto(std::string(textos_[k])));
                    }
                    break;
                case LABEL:
                case RSTRING:
                    if (d.size() >= 9) {
                        // The text starts after row, column and XF. The 9-byte minimum is those 6
                        // plus the 3 that open a text; one that cannot be read leaves the cell out
                        // without stopping the sheet.
                        Continuado c({d.substr(6)});
                        if (auto t = c.texto()) ok = coletor.celula(le16(d, 0), le16(d, 2), Valor::de_texto(std::move(*t)));
                    }
                    break;
                case BOOLERR:
                    if (d.size() >= 8) {
                        unsigned v = static_cast<unsigned char>(d[6]);
                        // Byte 7 tells whether byte 6 is an error code or a boolean.
                        Valor val = d[7] ? Valor::de_erro(codigo_do_erro(v)) : Valor::de_booleano(v != 0);
                        ok = coletor.celula(le16(d, 0), le16(d, 2), val);
                    }
                    break;
                case FORMULA:
                    if (d.size() >= 14) {
                        std::uint16_t l = le16(d, 0), c = le16(d, 2), x = le16(d, 4);
                        // The result takes bytes 6 to 13. 0xFFFF in its last two would make the
                        // double a NaN, and marks a result that is not a number: byte 6 then gives
                        // its kind and byte 8 its value.
                        if (le16(d, 12) != 0xFFFF) {
                            double v;
                            std::memcpy(&v, d.data() + 6, 8);
                            ok = numero(l, c, x, v);
                        } else {
                            unsigned tipo = static_cast<unsigned char>(d[6]), b = static_cast<unsigned char>(d[8]);
                            if (tipo == 0) formula_texto = true, fl = l, fc = c, fx = x;  // texto no STRING seguinte
                            else if (tipo == 1) ok = coletor.celula(l, c, Valor::de_booleano(b != 0));
                            else if (tipo == 2) ok = coletor.celula(l, c, Valor::de_erro(codigo_do_erro(b)));
                            else if (tipo == 3) ok = coletor.celula(l, c, Valor::de_texto(""));
                        }
                    }
                    break;
                case STRING:
                    if (formula_texto) {
                        formula_texto = false;
                        Continuado c({d});
                        (void)fx;
                        if (auto t = c.texto()) ok = coletor.celula(fl, fc, Valor::de_texto(std::move(*t)));
                    }
                    break;
                default: break;
            }
            // A refusal by the collector from any of the cases above ends the sheet here.
            if (!ok) return std::unexpected(std::string(FOLHA_GRANDE_DEMAIS));
            // As linhas mostradas já vieram e a faixa declarada dá o total: o resto não é lido.
            if (coletor.basta()) return std::unexpected(std::string(JA_BASTA));
        }
        // The records ran out before the sheet's own EOF_; the cells read until then have already
        // gone to coletor.
        return std::unexpected(std::string("truncated sheet"));
    }

private:
    struct Folha {
        // Offset of the sheet's BOF in the stream.
        std::uint32_t posicao;
        unsigned tipo;  // 0 planilha, 1 macros, 2 gráfico, 6 módulo VB
    };
    // Owned here, because every record read is a view into it.
    std::string fluxo_;
    std::vector<Folha> folhas_;  // as listadas, na ordem
    Textos textos_;
    // Indexed by XF number; zero means not a date.
    std::vector<int> estilo_data_;
    bool sistema_1904_ = false;
};

}  // namespace

// Each step hands its own error to the caller. The compound document is needed only until its
// stream is copied out; the stream is then moved into the book, so reading sheets later does not
// go back to bytes.
Aberto abrir_xls(std::string_view bytes, Orcamento& o) {
    auto composto = Composto::abrir(bytes);
    if (!composto) return std::unexpected(composto.error());
    auto fluxo = composto->fluxo({"Workbook", "Book"});
    if (!fluxo) return std::unexpected(fluxo.error());
    auto livro = std::make_unique<LivroXls>(std::move(*fluxo));
    if (auto ok = livro->carregar(o); !ok) return std::unexpected(ok.error());
    return livro;
}

}  // namespace uvo::arquivo::leitor
