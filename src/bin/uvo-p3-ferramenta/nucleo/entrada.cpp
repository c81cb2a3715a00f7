#include "entrada.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <set>
#include <vector>

#include "plataforma/processo.hpp"

namespace uvo::ferramenta {

namespace {

// Fonte de bytes lida aos pedaços: cada recarga pega o que já estiver disponível, sem esperar
// encher, para o leitor JSON parar logo depois do fim do primeiro valor. (Sem std::istream: montar
// um fluxo da biblioteca padrão custa a inicialização das localidades a cada execução.)
class Fonte {
public:
    Fonte(int fd, std::size_t teto) : fd_(fd), teto_(teto) {}
    explicit Fonte(const std::string& texto) : dados_(texto.data()), fim_(texto.data() + texto.size()) {}

    // -1 no fim (ou num erro de leitura).
    int espiar() {
        if (dados_ == fim_ && !recarregar()) return -1;
        return static_cast<unsigned char>(*dados_);
    }
    void avancar() { ++dados_; }
    bool passou_do_teto() const { return passou_; }

private:
    bool recarregar() {
        if (fd_ < 0) return false;
        // Passado o teto, a fonte acaba: o leitor vê um valor incompleto e para.
        if (lidos_ >= teto_) {
            passou_ = true;
            fd_ = -1;
            return false;
        }
        auto n = plataforma::ler_alguns(fd_, buf_, std::min(sizeof buf_, teto_ - lidos_));
        if (!n || *n == 0) {
            fd_ = -1;
            return false;
        }
        lidos_ += *n;
        dados_ = buf_;
        fim_ = buf_ + *n;
        return true;
    }
    int fd_ = -1;
    std::size_t teto_ = SIZE_MAX;
    std::size_t lidos_ = 0;
    bool passou_ = false;
    const char* dados_ = nullptr;
    const char* fim_ = nullptr;
    char buf_[4096];
};

// Iterador de entrada sobre a fonte, no formato que o leitor do nlohmann aceita.
class IteradorDaFonte {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    IteradorDaFonte() = default;
    explicit IteradorDaFonte(Fonte* f) : f_(f) {}
    char operator*() const { return static_cast<char>(f_->espiar()); }
    IteradorDaFonte& operator++() {
        f_->avancar();
        return *this;
    }
    bool operator==(const IteradorDaFonte& o) const { return no_fim() == o.no_fim(); }
    bool operator!=(const IteradorDaFonte& o) const { return !(*this == o); }

private:
    bool no_fim() const { return f_ == nullptr || f_->espiar() < 0; }
    Fonte* f_ = nullptr;
};

// Monta o valor como o leitor estrito do programa: recusa membro repetido, aninhamento além de
// 127 níveis e o BOM (o leitor de base o pularia).
class SaxEstrito {
public:
    using Dom = nlohmann::detail::json_sax_dom_parser<Json>;
    explicit SaxEstrito(Json& destino) : dom_(destino, false) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
    bool string(Json::string_t& v) { return dom_.string(v); }
    bool binary(Json::binary_t& v) { return dom_.binary(v); }
    bool start_object(std::size_t n) {
        if (++profundidade_ > 127) return falhar();
        chaves_.emplace_back();
        return dom_.start_object(n);
    }
    bool key(Json::string_t& k) {
        if (!chaves_.back().insert(k).second) return falhar();
        return dom_.key(k);
    }
    bool end_object() {
        --profundidade_;
        chaves_.pop_back();
        return dom_.end_object();
    }
    bool start_array(std::size_t n) {
        if (++profundidade_ > 127) return falhar();
        return dom_.start_array(n);
    }
    bool end_array() {
        --profundidade_;
        return dom_.end_array();
    }
    template <class E>
    bool parse_error(std::size_t, const std::string&, const E&) {
        return falhar();
    }
    bool falhou() const { return falhou_; }

private:
    bool falhar() {
        falhou_ = true;
        return false;
    }
    Dom dom_;
    std::vector<std::set<std::string>> chaves_;
    std::size_t profundidade_ = 0;
    bool falhou_ = false;
};

std::optional<Json> ler_da_fonte(Fonte& fonte) {
    // Pula o espaço do JSON e recusa o BOM antes de entregar ao leitor.
    for (;;) {
        int c = fonte.espiar();
        if (c < 0) return std::nullopt;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            fonte.avancar();
            continue;
        }
        if (c == 0xEF) return std::nullopt;
        break;
    }
    Json valor;
    SaxEstrito sax(valor);
    bool ok = false;
    try {
        ok = Json::sax_parse(IteradorDaFonte(&fonte), IteradorDaFonte(), &sax, nlohmann::json::input_format_t::json,
                             false);
    } catch (...) {
        return std::nullopt;
    }
    if (!ok || sax.falhou() || valor.is_discarded()) return std::nullopt;
    return valor;
}

}  // namespace

EntradaLida ler_primeiro_json(int fd, std::size_t teto) {
    Fonte f(fd, teto);
    EntradaLida r;
    r.valor = ler_da_fonte(f);
    if (f.passou_do_teto()) r = EntradaLida{std::nullopt, true};
    return r;
}

std::string mensagem_da_entrada_grande(std::size_t teto) {
    return "a entrada padrão passa de " + std::to_string(teto / (1024 * 1024)) +
           " MiB sem um JSON completo: nada foi enviado ao UVO\n";
}

std::optional<Json> primeiro_json_do_texto(const std::string& texto) {
    Fonte f(texto);
    return ler_da_fonte(f);
}

std::string ler_tudo(int fd, std::size_t limite) {
    std::string r;
    char buf[65536];
    while (r.size() <= limite) {
        auto n = plataforma::ler_alguns(fd, buf, sizeof buf);
        if (!n || *n == 0) break;
        r.append(buf, *n);
    }
    if (r.size() > limite) r.resize(limite + 1);
    return r;
}

}  // namespace uvo::ferramenta
