// Abrir uma aba (terminal ou `claude` canalizado), as threads de cada aba e os comandos que agem
// sobre as abas abertas.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <thread>
#include <vector>

#include "comum/formas_de_caminho.hpp"
#include "comum/registro.hpp"
#include "comum/texto.hpp"
#include "lib/abas/abas.hpp"
#include "lib/abas/comando.hpp"
#include "lib/contas/contas.hpp"
#include "plataforma/arvore.hpp"
#include "plataforma/contencao.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/pty.hpp"
#include "plataforma/threads.hpp"

namespace uvo::abas {

namespace fs = std::filesystem;
using plataforma::ArvoreDeProcessos;
using plataforma::Descritor;
using plataforma::Processo;

namespace {

constexpr std::size_t kLeitura = 65536;
constexpr std::uint32_t kCodigoSemEspera = 4294967295u;

// O leitor da saída avisa o vigia quando termina (um canal de mão única que só se fecha).
struct FimDaSaida {
    std::mutex trava;
    std::condition_variable cv;
    bool fechado = false;

    void fechar() {
        {
            std::lock_guard lk(trava);
            fechado = true;
        }
        cv.notify_all();
    }
    void esperar(std::chrono::milliseconds prazo) {
        const auto limite = std::chrono::steady_clock::now() + prazo;
        std::unique_lock lk(trava);
        cv.wait_until(lk, limite, [&] { return fechado; });
    }
};

// As últimas 20 linhas do stderr de um `claude` canalizado.
struct CaudaDoStderr {
    std::mutex trava;
    std::deque<std::string> linhas;
};

void apagar_configuracao(std::uint16_t porta, std::uint32_t id) {
    std::error_code ec;
    fs::remove(arquivo_da_sessao_da_aba(porta, id), ec);
}

// Espera o filho terminar e o colhe com a guarda da árvore. Morto por sinal conta como 1, o
// código que a morte do processo dá; sem espera possível, 4294967295.
std::uint32_t esperar_filho(ArvoreDeProcessos& arvore, Processo& processo) {
    if (!arvore.esperar_termino()) return kCodigoSemEspera;
    std::uint32_t codigo = kCodigoSemEspera;
    arvore.colher([&] {
        auto t = processo.esperar();
        if (!t) return;
        if (t->codigo) codigo = static_cast<std::uint32_t>(*t->codigo);
        else codigo = 1;
    });
    return codigo;
}

void emitir_fim(const std::shared_ptr<Emissor>& emissor, std::uint32_t id, std::uint32_t codigo, std::string erro) {
    if (emissor) (void)emitir_aba_fim(*emissor, AbaFim{id, codigo, std::move(erro)});
}

// Tira a aba da tabela (se ainda estiver lá), fecha o fluxo e solta o registro.
void retirar(Abas& abas, std::uint32_t id) {
    auto aba = abas.tirar(id);
    if (aba) {
        aba->fluxo->fechar_fluxo();
        aba.reset();
    }
}

// ---- Threads de uma aba de terminal ----

void pty_leitura(std::shared_ptr<BytesPendentes> fluxo, plataforma::LeitorPty leitor, std::shared_ptr<Saida> saida,
                 std::uint32_t id, std::shared_ptr<FimDaSaida> fim) {
    struct Aviso {
        std::shared_ptr<FimDaSaida> fim;
        ~Aviso() { fim->fechar(); }
    } aviso{std::move(fim)};
    std::vector<char> buf(kLeitura);
    while (fluxo->esperar_vez()) {
        auto n = leitor.ler(buf.data(), buf.size());
        if (!n || *n == 0) break;
        // A conta antes da fila: uma confirmação nunca chega antes da soma dos seus bytes.
        fluxo->somar_pendente(*n);
        saida->enfileirar_saida(id, std::string_view(buf.data(), *n));
    }
}

struct EsperaPty {
    std::shared_ptr<Abas> abas;
    std::shared_ptr<Emissor> emissor;
    std::uint16_t porta = 0;
    std::shared_ptr<Processo> filho;
    std::shared_ptr<ArvoreDeProcessos> arvore;
    std::shared_ptr<plataforma::Pty> pty;
    std::shared_ptr<FimDaSaida> fim_da_leitura;
    std::uint32_t id = 0;
    std::chrono::milliseconds espera_da_saida{3000};
};

void pty_espera(EsperaPty e) {
    std::uint32_t codigo = esperar_filho(*e.arvore, *e.filho);
    apagar_configuracao(e.porta, e.id);
    // Como o fechamento do console: o que sobrou na sessão do terminal (trabalhos em segundo
    // plano) acaba junto com o filho, e não segura o terminal aberto.
    e.arvore->encerrar();
    // O que foi escrito antes do fim ainda está no pty: o leitor lê até o fim (o núcleo só dá o
    // fim depois de entregar tudo), com prazo, para a última saída não se perder.
    e.fim_da_leitura->esperar(e.espera_da_saida);
    retirar(*e.abas, e.id);
    // Quem ainda segura o escravo não prende o leitor: ele para e o mestre fecha.
    e.pty->parar_leitor();
    e.pty.reset();
    emitir_fim(e.emissor, e.id, codigo, {});
}

// ---- Threads de um `claude` canalizado ----

void claude_saida(std::shared_ptr<FimDaSaida> fim, std::shared_ptr<BytesPendentes> fluxo, std::shared_ptr<Saida> saida,
                  std::shared_ptr<Descritor> saida_do_filho, std::uint32_t id) {
    struct Aviso {
        std::shared_ptr<FimDaSaida> fim;
        std::shared_ptr<Descritor> cano;
        ~Aviso() {
            cano->fechar();
            fim->fechar();
        }
    } aviso{fim, saida_do_filho};
    std::vector<char> buf(kLeitura);
    for (;;) {
        // A vez é pedida, mas a resposta não importa: este leitor só para no fim do cano.
        (void)fluxo->esperar_vez();
        auto n = plataforma::ler_alguns(saida_do_filho->fd(), buf.data(), buf.size());
        if (!n || *n == 0) break;
        fluxo->somar_pendente(*n);
        saida->enfileirar_saida(id, std::string_view(buf.data(), *n));
    }
}

void guardar_linha_do_stderr(CaudaDoStderr& cauda, std::uint32_t id, std::string_view bruta, int& tomadas) {
    std::string texto = utf8_com_perdas(bruta);
    while (!texto.empty() && (texto.back() == '\n' || texto.back() == '\r')) texto.pop_back();
    std::string linha(primeiros_caracteres(texto, 400));
    if (aparar(linha).empty()) return;
    if (tomadas < 40) (void)escrever_registro(fmt::format("aba {} stderr: {}", id, linha));
    {
        std::lock_guard lk(cauda.trava);
        cauda.linhas.push_back(std::move(linha));
        if (cauda.linhas.size() > 20) cauda.linhas.pop_front();
    }
    ++tomadas;
}

void claude_stderr(std::shared_ptr<CaudaDoStderr> cauda, std::shared_ptr<Descritor> erro, std::uint32_t id) {
    constexpr std::size_t kMaxLinha = 65536;
    std::vector<char> buf(8192);
    std::size_t ini = 0, fim = 0;
    int tomadas = 0;
    std::string linha;
    for (;;) {
        linha.clear();
        bool acabou = false;
        for (;;) {
            if (ini == fim) {
                auto n = plataforma::ler_alguns(erro->fd(), buf.data(), buf.size());
                if (!n) return;  // erro de leitura: o que estava pela metade não conta
                if (*n == 0) {
                    acabou = true;
                    break;
                }
                ini = 0;
                fim = *n;
            }
            std::size_t cabe = std::min(fim - ini, kMaxLinha - linha.size());
            const char* lf = static_cast<const char*>(std::memchr(buf.data() + ini, '\n', cabe));
            if (lf) {
                std::size_t n = static_cast<std::size_t>(lf - (buf.data() + ini)) + 1;
                linha.append(buf.data() + ini, n);
                ini += n;
                break;
            }
            linha.append(buf.data() + ini, cabe);
            ini += cabe;
            if (linha.size() == kMaxLinha) break;  // linha longa: um pedaço de cada vez
        }
        if (!linha.empty()) guardar_linha_do_stderr(*cauda, id, linha, tomadas);
        if (acabou) return;
    }
}

struct EsperaClaude {
    std::shared_ptr<Abas> abas;
    std::shared_ptr<Emissor> emissor;
    std::uint16_t porta = 0;
    std::shared_ptr<Processo> filho;
    std::shared_ptr<ArvoreDeProcessos> arvore;
    std::shared_ptr<FimDaSaida> fim_da_saida;
    std::shared_ptr<CaudaDoStderr> cauda;
    std::uint32_t id = 0;
    PrazosDasAbas prazos;
};

void claude_espera(EsperaClaude e) {
    std::uint32_t codigo = esperar_filho(*e.arvore, *e.filho);
    apagar_configuracao(e.porta, e.id);
    e.fim_da_saida->esperar(e.prazos.espera_da_saida);
    std::this_thread::sleep_for(e.prazos.pausa_final);
    // Soltar a aba pode soltar o `Encerrador`, que mata o que a sessão deixou para trás.
    retirar(*e.abas, e.id);
    std::string erro;
    {
        std::lock_guard lk(e.cauda->trava);
        for (const auto& l : e.cauda->linhas) {
            if (!erro.empty()) erro += '\n';
            erro += l;
        }
    }
    emitir_fim(e.emissor, e.id, codigo, std::move(erro));
}

// O que faz as vezes do job: a marca da aba no ambiente do filho (acha quem fugir da sessão)...
// A marca leva um número que nunca se repete no processo: uma aba nova com o id de uma que
// ainda está acabando (abas recriadas) não pode ser achada pelas passadas da velha.
std::string nova_marca(std::uint32_t id) {
    static std::atomic<std::uint64_t> seguinte{1};
    return plataforma::marca_da_aba(id) + "-" + std::to_string(seguinte.fetch_add(1));
}

void marcar_comando(plataforma::Comando& c, const std::string& marca) {
    if (!c.ambiente) c.ambiente = plataforma::AmbienteDoFilho::do_processo();
    c.ambiente->definir(plataforma::kVariavelDaMarca, marca);
}

// ... e, quando o systemd do usuário responde, um escopo (cgroup) só da aba, morto inteiro no fim.
std::shared_ptr<ArvoreDeProcessos> arvore_da_aba(int pid, std::uint32_t id, const std::string& marca) {
    auto arvore = std::make_shared<ArvoreDeProcessos>(pid, marca);
    if (auto unidade = plataforma::por_em_escopo(pid, id)) arvore->definir_escopo(std::move(*unidade));
    return arvore;
}

// Mata e colhe um filho que não chegou a ter vigia.
void desfazer_filho(ArvoreDeProcessos& arvore, Processo& filho, bool arvore_inteira) {
    if (arvore_inteira) arvore.encerrar();
    else (void)arvore.matar_filho();
    (void)esperar_filho(arvore, filho);
}

}  // namespace

// ---- abrir ----

std::expected<AbaAberta, std::string> abrir_claude_em_fluxo(const ContextoDasAbas& ctx, std::uint32_t id,
                                                           const PedidoAba& pedido, std::string pasta) {
    auto cmd = montar_comando_do_claude(id, pedido, ctx.receptor, true, ctx.ferramenta);
    if (!cmd) return std::unexpected(cmd.error());
    const std::uint16_t porta = ctx.receptor.porta;

    plataforma::Comando c;
    c.programa = cmd->programa;
    c.argumentos = cmd->argumentos;
    c.ambiente = ambiente_do_claude(*cmd);
    c.pasta = pasta;
    c.entrada = c.saida = c.erro = plataforma::Fluxo::cano;
    // Sessão própria: o grupo e a sessão do filho fazem as vezes do job.
    c.nova_sessao = true;
    const std::string marca = nova_marca(id);
    marcar_comando(c, marca);
    auto iniciado = Processo::iniciar(c);
    if (!iniciado) {
        // Sem processo, o arquivo da sessão não serve a ninguém.
        apagar_configuracao(porta, id);
        return std::unexpected(fmt::format("não deu para rodar o claude: {}", iniciado.error()));
    }
    auto filho = std::make_shared<Processo>(std::move(*iniciado));
    const int pid = filho->pid();
    auto arvore = arvore_da_aba(pid, id, marca);
    auto encerrador = std::make_shared<Encerrador>(arvore);

    auto entrada = filho->tomar_entrada();
    auto saida_do_filho = std::make_shared<Descritor>(filho->tomar_saida());
    auto erro_do_filho = std::make_shared<Descritor>(filho->tomar_erro());
    const char* falta = !entrada ? "sem a entrada do claude"
                        : !*saida_do_filho ? "sem a saída do claude"
                        : !*erro_do_filho  ? "sem o stderr do claude"
                                           : nullptr;
    if (falta) {
        desfazer_filho(*arvore, *filho, true);
        apagar_configuracao(porta, id);
        return std::unexpected(std::string(falta));
    }

    auto aba = std::make_shared<Aba>();
    aba->entrada = std::make_shared<Entrada>(entrada.soltar());
    aba->encerrador = encerrador;
    auto fluxo = aba->fluxo;
    ctx.abas->inserir(id, aba);
    aba.reset();
    encerrador.reset();

    auto fim_da_saida = std::make_shared<FimDaSaida>();
    auto cauda = std::make_shared<CaudaDoStderr>();

    // Uma thread que não nasce desfaz a aba: nada fica rodando sem que a página saiba.
    auto desfazer = [&](const std::string& erro, bool vigia_nasceu) -> std::expected<AbaAberta, std::string> {
        auto tirada = ctx.abas->tirar(id);
        if (tirada) tirada->fluxo->fechar_fluxo();
        arvore->encerrar();
        tirada.reset();
        if (!vigia_nasceu) (void)esperar_filho(*arvore, *filho);
        apagar_configuracao(porta, id);
        return std::unexpected(erro);
    };

    auto t1 = plataforma::iniciar_thread(fmt::format("claude-saida-{}", id), 0,
                                         [fim_da_saida, fluxo, saida = ctx.saida, saida_do_filho, id] {
                                             claude_saida(fim_da_saida, fluxo, saida, saida_do_filho, id);
                                         });
    if (!t1) return desfazer(t1.error(), false);
    auto t2 = plataforma::iniciar_thread(fmt::format("claude-stderr-{}", id), 0,
                                         [cauda, erro_do_filho, id] { claude_stderr(cauda, erro_do_filho, id); });
    if (!t2) return desfazer(t2.error(), false);
    EsperaClaude espera{ctx.abas, ctx.emissor, porta, filho, arvore, fim_da_saida, cauda, id, ctx.prazos};
    auto t3 = plataforma::iniciar_thread(fmt::format("claude-espera-{}", id), 0,
                                         [espera = std::move(espera)]() mutable { claude_espera(std::move(espera)); });
    if (!t3) return desfazer(t3.error(), false);

    return AbaAberta{id, static_cast<std::uint32_t>(pid), std::move(pasta), true};
}

std::expected<AbaAberta, std::string> abrir(const ContextoDasAbas& ctx, const PedidoAba& pedido) {
    const std::uint32_t id = ctx.abas->novo_id();
    const bool eh_claude = pedido.tipo == "claude";
    if (eh_claude) {
        if (auto r = contas::conferir_conta(pedido.conta); !r) return std::unexpected(r.error());
    }

    std::string pasta;
    if (pedido.cwd) pasta = std::string(aparar(*pedido.cwd));
    if (pasta.empty()) pasta = ctx.cwd_padrao;
    pasta = normalizar_caminho(pasta);

    bool confiavel = true;
    if (eh_claude) {
        auto conjunto = contas::projetos_confiados_no_claude(pedido.conta);
        std::string minuscula = caixa_da_unidade(pasta, false);
        std::string maiuscula = caixa_da_unidade(pasta, true);
        if (contas::caminho_no_conjunto(conjunto, minuscula)) {
            pasta = minuscula;
        } else if (contas::caminho_no_conjunto(conjunto, maiuscula)) {
            pasta = maiuscula;
        } else {
            pasta = minuscula;
            confiavel = false;
        }
    } else {
        pasta = caixa_da_unidade(pasta, pedido.tipo == "shell");
    }

    std::error_code ec;
    if (pasta.empty() || !fs::is_directory(fs::path(pasta), ec))
        return std::unexpected(fmt::format("a pasta não existe: {}", pasta));

    if (eh_claude && pedido.fluxo) {
        if (!confiavel && !contas::confiada_na_lista(pedido.conta, pasta))
            return std::unexpected(
                std::string("a pasta ainda não é confiável para esta conta: confirme no UVO antes de abrir"));
        return abrir_claude_em_fluxo(ctx, id, pedido, std::move(pasta));
    }

    // ---- Terminal ----
    auto comando = montar_comando_da_aba(id, pedido, pasta, ctx.receptor, ctx.ferramenta);
    if (!comando) return std::unexpected(comando.error());
    const std::uint16_t porta = ctx.receptor.porta;
    // Um arquivo de sessão escrito para um terminal que não chega a existir é apagado.
    auto falhou = [&](std::string erro) -> std::expected<AbaAberta, std::string> {
        if (eh_claude) apagar_configuracao(porta, id);
        return std::unexpected(std::move(erro));
    };

    auto pty = plataforma::Pty::abrir(std::max<std::uint16_t>(pedido.rows, 2), std::max<std::uint16_t>(pedido.cols, 10));
    if (!pty) return falhou(pty.error());
    const std::string marca = nova_marca(id);
    marcar_comando(*comando, marca);
    auto iniciado = (*pty)->iniciar(std::move(*comando));
    if (!iniciado) return falhou(iniciado.error());
    auto filho = std::make_shared<Processo>(std::move(*iniciado));
    const int pid = filho->pid();
    auto arvore = arvore_da_aba(pid, id, marca);

    auto leitor = (*pty)->leitor();
    auto escritor = leitor ? (*pty)->escritor() : std::expected<Descritor, std::string>(std::unexpected(leitor.error()));
    if (!leitor || !escritor) {
        desfazer_filho(*arvore, *filho, false);
        return falhou(!leitor ? leitor.error() : escritor.error());
    }

    auto aba = std::make_shared<Aba>();
    aba->entrada = std::make_shared<Entrada>(escritor->soltar());
    aba->master = *pty;
    aba->filho_pty = arvore;
    auto fluxo = aba->fluxo;
    ctx.abas->inserir(id, aba);
    aba.reset();

    auto leitor_comp = std::make_shared<plataforma::LeitorPty>(std::move(*leitor));
    auto fim_da_leitura = std::make_shared<FimDaSaida>();
    auto t1 = plataforma::iniciar_thread(fmt::format("pty-leitura-{}", id), 0,
                                         [fluxo, leitor_comp, saida = ctx.saida, id, fim_da_leitura]() mutable {
                                             pty_leitura(fluxo, std::move(*leitor_comp), saida, id, fim_da_leitura);
                                         });
    auto desfazer = [&](std::string erro) {
        retirar(*ctx.abas, id);
        desfazer_filho(*arvore, *filho, false);
        (*pty)->parar_leitor();
        return falhou(std::move(erro));
    };
    if (!t1) return desfazer(t1.error());
    EsperaPty espera{ctx.abas, ctx.emissor, porta, filho, arvore, *pty, fim_da_leitura, id, ctx.prazos.espera_da_saida};
    auto t2 = plataforma::iniciar_thread(nome_pty_espera(id), 0,
                                         [espera = std::move(espera)]() mutable { pty_espera(std::move(espera)); });
    if (!t2) return desfazer(t2.error());

    return AbaAberta{id, static_cast<std::uint32_t>(pid), std::move(pasta), confiavel};
}

// ---- Comandos sobre as abas abertas ----

std::expected<void, std::string> escrever(Abas& abas, std::uint32_t id, std::string_view dados) {
    std::shared_ptr<Entrada> entrada;
    abas.com_trava([&](auto& mapa) {
        if (auto it = mapa.find(id); it != mapa.end()) entrada = it->second->entrada;
    });
    if (!entrada) return std::unexpected(std::string("aba não existe"));
    // Sem a trava da tabela: uma entrada lenta ou cheia não segura as outras abas.
    return entrada->escrever(dados);
}

std::expected<void, std::string> redimensionar(Abas& abas, std::uint32_t id, std::uint16_t cols, std::uint16_t rows) {
    std::expected<void, std::string> r;
    bool achou = false;
    abas.com_trava([&](auto& mapa) {
        auto it = mapa.find(id);
        if (it == mapa.end()) return;
        achou = true;
        if (!it->second->master) return;
        r = it->second->master->redimensionar(std::max<std::uint16_t>(rows, 2), std::max<std::uint16_t>(cols, 10));
    });
    if (!achou) return std::unexpected(std::string("aba não existe"));
    return r;
}

void processado(Abas& abas, std::uint32_t id, std::uint64_t bytes) {
    std::shared_ptr<BytesPendentes> fluxo;
    abas.com_trava([&](auto& mapa) {
        if (auto it = mapa.find(id); it != mapa.end()) fluxo = it->second->fluxo;
    });
    if (fluxo) fluxo->liberar_pendente(bytes);
}

std::expected<void, std::string> fechar(Abas& abas, std::uint32_t id, std::chrono::milliseconds matar_depois) {
    std::expected<void, std::string> r;
    std::shared_ptr<Encerrador> encerrador;
    std::shared_ptr<Entrada> entrada;
    abas.com_trava([&](auto& mapa) {
        auto it = mapa.find(id);
        if (it == mapa.end()) return;
        if (it->second->filho_pty) {
            r = it->second->filho_pty->matar_filho();
            return;
        }
        encerrador = it->second->encerrador;
        entrada = it->second->entrada;
    });
    if (!encerrador) return r;
    auto t1 = plataforma::iniciar_thread({}, 0, [encerrador, matar_depois]() mutable {
        std::this_thread::sleep_for(matar_depois);
        encerrador->encerrar_processo();
        encerrador.reset();
    });
    if (!t1) return std::unexpected(t1.error());
    // A troca do escritor espera a trava da entrada, que uma escrita presa pode segurar: por isso
    // numa thread própria (a árvore morta em `matar_depois` solta a escrita presa).
    auto t2 = plataforma::iniciar_thread({}, 0, [entrada]() mutable {
        if (entrada) entrada->descartar();
        entrada.reset();
    });
    if (!t2) return std::unexpected(t2.error());
    return {};
}

std::size_t encerrar_abas_da_pagina_anterior(Abas& abas) {
    auto todas = abas.tirar_todas();
    (void)escrever_registro(
        fmt::format("a página recarregou: {} processo(s) da página anterior encerrado(s)", todas.size()));
    for (auto& [id, aba] : todas) {
        (void)aba->encerrar();
        aba->fluxo->fechar_fluxo();
        aba.reset();
    }
    return todas.size();
}

void encerrar_todas_as_abas(Abas& abas) {
    abas.com_trava([](auto& mapa) {
        for (auto& [id, aba] : mapa) (void)aba->encerrar();
    });
    // O que fugiu das abas e voltou ao programa (colhedor de órfãos) acaba junto.
    if (plataforma::colhedor_de_orfaos()) plataforma::encerrar_orfaos();
}

}  // namespace uvo::abas
