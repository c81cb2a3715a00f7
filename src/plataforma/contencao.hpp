#pragma once
// O que faz as vezes do job object para as árvores das abas, além da sessão própria de cada filho:
// - o guardião de cada aba (o executável uvo-p3-guardiao, `iniciar_guardado` em arvore.hpp): o
//   colhedor de órfãos da árvore dela, que acaba com tudo o que está debaixo dele quando a aba
//   fecha ou o programa some;
// - o escopo transitório do gerenciador systemd do usuário (um cgroup por aba, morto inteiro),
//   quando um gerenciador responde;
// - o programa como colhedor de órfãos (PR_SET_CHILD_SUBREAPER): um descendente que foge da sessão
//   (`setsid cmd &`) volta para o programa em vez de ir para o init; o colhedor o colhe quando
//   termina e, na saída, acaba com os que sobraram das abas;
// - a marca no ambiente de cada aba, que acha os fugidos de uma aba que fecha.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace uvo::plataforma {

// A variável de ambiente que marca os processos de uma aba, com o valor de `marca_da_aba`.
inline constexpr std::string_view kVariavelDaMarca = "UVO_P3_ARVORE";
// "<pid do programa>-<aba>": única entre os programas vivos.
std::string marca_da_aba(std::uint32_t aba);
// Os pids vivos cujo ambiente tem `kVariavelDaMarca`=`marca`, fora os da sessão do programa.
std::vector<int> processos_com_a_marca(std::string_view marca);

// ---- Escopo transitório do systemd do usuário ----

// Põe `pid` num escopo novo "uvo-p3-aba-<pid do programa>-<aba>.scope" e espera ele estar lá (até
// `prazo`). Devolve o nome da unidade. Sem gerenciador que responda, o erro diz por quê, e as
// chamadas seguintes falham logo, sem perguntar de novo.
// `outro` (0: nenhum) entra junto: o filho que o guardião da aba já iniciou.
std::expected<std::string, std::string> por_em_escopo(int pid, std::uint32_t aba, int outro = 0,
                                                       std::chrono::milliseconds prazo = std::chrono::milliseconds(1000));
// Tira `pids` do escopo onde estão para um escopo novo só deles, "uvo-p3-janela-<pid do programa>-
// <primeiro pid>.scope", e espera eles estarem lá (até `prazo`): o programa com janela que uma aba
// abriu não morre quando o escopo dela é morto, e continua depois que o programa sai.
std::expected<void, std::string> tirar_do_escopo(const std::vector<int>& pids,
                                                 std::chrono::milliseconds prazo = std::chrono::milliseconds(1000));
// SIGKILL em todos os processos da unidade (o cgroup inteiro).
std::expected<void, std::string> matar_escopo(const std::string& unidade);
// Se um gerenciador systemd do usuário respondeu (ou responderia) no barramento da sessão.
bool gerenciador_de_escopos_responde();

// ---- Colhedor de órfãos ----

// Liga PR_SET_CHILD_SUBREAPER neste processo. Erro: o texto do sistema.
std::expected<void, std::string> tornar_colhedor_de_orfaos();
bool colhedor_de_orfaos();

// Os filhos deste processo que ele não iniciou por `Processo` e que estão noutra sessão: os órfãos
// que as abas deixaram e que o programa adotou (os do WebKit ficam na sessão do programa).
std::vector<int> orfaos_adotados();
// Colhe os adotados que já terminaram; devolve quantos.
std::size_t colher_orfaos();
// Mata os adotados vivos que têm a marca de uma aba deste programa e os descendentes deles, em até
// `passadas`, e colhe os que terminaram. Os sem marca (o que um programa aberto pelo UVO deixou de
// pé) ficam, e são colhidos quando terminarem.
void encerrar_orfaos(int passadas = 5, std::chrono::milliseconds pausa = std::chrono::milliseconds(40));

// A thread que colhe os adotados de tempos em tempos (eles não têm outro dono que espere por eles).
// Dona da thread: o destrutor (ou `parar`) a acorda e faz o join.
class ColhedorDeOrfaos {
public:
    explicit ColhedorDeOrfaos(std::chrono::milliseconds intervalo = std::chrono::milliseconds(1000));
    ~ColhedorDeOrfaos();
    ColhedorDeOrfaos(const ColhedorDeOrfaos&) = delete;
    ColhedorDeOrfaos& operator=(const ColhedorDeOrfaos&) = delete;

    void parar();

private:
    std::mutex trava_;
    std::condition_variable acordar_;
    bool parar_ = false;
    std::thread thread_;
};

}  // namespace uvo::plataforma
