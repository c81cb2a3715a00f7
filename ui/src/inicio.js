// O começo da página, na ordem que não perde nada do lado nativo: o canal de saída ligado, os
// ouvintes instalados, e só então `config` e as abas. Só o começo normal (sem estresse, sem lista
// de abas, com sessões iniciais e com o claude achado) reabre as sessões da última vez, passa a
// gravá-las e carrega as rotinas.
import { ouvir_arrastar } from './vistas/conversa/soltar.js';
import { abrir_sessao, definir_webgl, ir_para_sessao, mostrar_sessao, reabrir } from './sessoes/abertura.js';
import { ordem_da_lista } from './sessoes/sessoes.js';
import { comecar_procuras, conferir_instalacao_anterior, ouvir_atualizacao } from './nucleo/atualizacao.js';
import { carregar_rotinas } from './sessoes/agenda/rotinas.js';
import { ouvir_pedidos_de_agenda } from './sessoes/agenda/pedidos.js';
import { tela } from './nucleo/estado.js';
import { invocar, versao_do_programa } from './nucleo/nativo.js';
import { carregar_preferencias, contas_mostradas, ouvir_preferencias } from './nucleo/preferencias.js';
import { registrar, registrar_erro, texto_do_erro } from './nucleo/registro.js';
import { avisar, dispensar_aviso } from './nucleo/avisos.js';
import { renderizar } from './nucleo/render.js';
import { ligar_canal_de_saida, ouvir_eventos } from './sessoes/saida.js';
import { carregar_emulador } from './sessoes/emulador.js';
import { pedir } from './nucleo/sinais.js';
import { com_painel } from './vistas/paineis/sob_demanda.js';
import { ler_contas, ler_uso } from './vistas/paineis/contas.js';
import { reaplicar_larguras } from './vistas/larguras.js';

export const ATRASO_DO_MOSTRAR_MS = 1500;

export { contas_mostradas };

function objeto(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v) ? v : null;
}

function numero(v) {
  return Number.isInteger(v) && v > 0 ? v : 0;
}

// A posição da sessão que volta à mostra: a marcada pela lista; sem marca, a última.
export function posicao_da_mostrada(lista) {
  const marcada = lista.findIndex((e) => e.mostrada === true);
  return marcada >= 0 ? marcada : lista.length - 1;
}

// Reabre as sessões da última vez, na ordem da lista: as de pasta confiável uma depois da outra; as
// outras perguntam à pessoa enquanto as seguintes abrem. Só a que volta à mostra é mostrada, uma
// vez; as outras abrem por trás, sem passar pela vista: mostradas uma depois da outra, piscavam na
// tela, e a conversa de cada uma começava a ser lida e montada à vista. A que a pessoa escolher na
// lateral nesse meio tempo fica.
export async function reabrir_ultimas(atual) {
  let lista = [];
  try {
    const r = await invocar('sessoes_para_retomar', {});
    if (Array.isArray(r)) lista = r.filter(objeto);
  } catch (e) {
    registrar_erro(`sessoes_para_retomar: ${texto_do_erro(e)}`);
  }
  if (lista.length) registrar(`reabrindo ${lista.length} sessões da última vez na versão ${atual}`);
  const mostrada = posicao_da_mostrada(lista);
  for (const [i, e] of lista.entries()) {
    const conta = typeof e.conta === 'string' && e.conta ? e.conta : (tela.contas[0] ?? '');
    const pasta = typeof e.pasta === 'string' ? e.pasta : '';
    let confiavel;
    try {
      confiavel = (await invocar('confianca_da_pasta', { conta, cwd: pasta || tela.config?.cwdPadrao || '' })) === true;
    } catch {
      confiavel = false;
    }
    // O `transcript` da entrada é o que o lado nativo achou na pasta da conta: a conversa aparece por
    // ele antes de o claude abrir.
    const retomada = { ...e, conta, pasta };
    // Uma conversa nova que nunca recebeu pedido volta como conversa nova (capa e seletores).
    const retomando = typeof e.sessao === 'string' && e.sessao !== '';
    const porTras = i !== mostrada || !!tela.selecionada;
    const abrindo = abrir_sessao('claude', conta, pasta, retomando, retomada, false, null, porTras);
    if (!porTras) abrindo.then(mostrar_alguma, mostrar_alguma);
    if (confiavel) {
      try {
        await abrindo;
      } catch (erro) {
        registrar_erro(erro);
      }
    } else {
      abrindo.catch(registrar_erro);
    }
  }
}

// A que devia voltar à mostra não chegou a ser mostrada (a abertura dela falhou antes da aba): a
// última da lateral, para a janela não ficar sem nenhuma com sessões na lista.
function mostrar_alguma() {
  const ordem = ordem_da_lista();
  if (!tela.selecionada && ordem.length) mostrar_sessao(ordem[ordem.length - 1]);
}

// As abas do começo: o primeiro caso que vale. Devolve qual foi.
export async function abrir_abas_do_inicio(config, atual) {
  const estresse = numero(config.estresse);
  if (estresse > 0) {
    const tipo = config.tipoEstresse === 'eco' ? 'eco' : 'ruido';
    for (let i = 0; i < estresse; i++) await abrir_sessao(tipo);
    registrar(`estresse: ${estresse} abas de ${tipo} abertas`);
    const ciclar = numero(config.ciclarMs);
    if (ciclar > 0) setInterval(() => ir_para_sessao(1), ciclar);
    return 'estresse';
  }
  const lista = Array.isArray(config.abrir) ? config.abrir.filter(objeto) : [];
  if (lista.length) {
    for (const a of lista) {
      const tipo = typeof a.tipo === 'string' ? a.tipo : '';
      const conta = typeof a.conta === 'string' && a.conta ? a.conta : (tela.contas[0] ?? '');
      const pasta = typeof a.pasta === 'string' && a.pasta ? a.pasta : (config.cwdPadrao ?? '');
      await abrir_sessao(tipo, conta, pasta);
    }
    return 'lista';
  }
  if (!config.semSessaoInicial && config.claude) {
    await reabrir_ultimas(atual);
    reabrir.habilitado = true;
    renderizar();
    try {
      await carregar_rotinas();
    } catch (e) {
      registrar_erro(e);
    }
    return 'reabrir';
  }
  return 'nada';
}

const achar = (id) => (typeof document !== 'undefined' ? document.getElementById(id) : null);

function mostrar_sem_claude() {
  const aviso = achar('vazio-sem-claude');
  if (aviso) aviso.hidden = false;
  const botao = achar('vazio-nova');
  if (botao) botao.disabled = true;
}

// A sequência depois de `config`.
export async function sequencia_de_inicio() {
  let config;
  try {
    config = objeto(await invocar('config', {}));
    if (!config) throw new Error('config não devolveu um objeto');
  } catch (e) {
    // Sem a configuração nada abre sozinho; a página continua de pé.
    registrar_erro(`config: ${texto_do_erro(e)}`);
    tela.config = {};
    renderizar();
    return 'sem config';
  }
  tela.config = config;
  tela.contas = contas_mostradas(config);

  definir_webgl(config.webgl !== false);
  const pe = achar('lateral-pe');
  if (pe) pe.hidden = true;
  // O rodapé de diagnóstico (e a amostra das rodadas de estresse) vem num pedaço próprio, pedido só
  // quando serve; aparece com os botões dele já ligados.
  if (config.diagnostico === true || Number(config.estresse) > 0) {
    com_painel('diagnostico', () => { if (pe && config.diagnostico === true) pe.hidden = false; });
  }

  registrar(`tela pronta · claude=${config.claude ?? 'não achado'} · build ${config.buildWindows ?? 0}`);
  // O emulador de terminal, o pedaço da conversa e o leitor de Markdown começam a vir agora, juntos
  // e fora da primeira tela; as abas esperam pelos dois primeiros, e o texto que chega antes do
  // leitor é lido de novo quando ele chega (vistas/markdown.js, que o pede de novo se falhou aqui).
  carregar_emulador().catch(registrar_erro);
  pedir.carregar_conversa(); // uma falha já vai ao registro e à página
  import('./vistas/markdown_leitor.js').catch(() => {});

  invocar('catalogo', { recarregar: false }).then((c) => {
    tela.catalogo = c;
    renderizar();
  }, (e) => registrar_erro(`catalogo: ${texto_do_erro(e)}`));
  ler_uso().catch(registrar_erro);
  ler_contas().catch(registrar_erro);
  renderizar();

  let atual = '';
  try {
    atual = await versao_do_programa();
  } catch (e) {
    registrar_erro(`versão do programa: ${texto_do_erro(e)}`);
  }
  conferir_instalacao_anterior(atual);
  comecar_procuras();

  let caso = 'nada';
  try {
    caso = await abrir_abas_do_inicio(config, atual);
  } catch (e) {
    registrar_erro(e);
  }
  if (!config.claude) mostrar_sem_claude();

  if (config.mostrar === 'seletor') setTimeout(() => com_painel('seletor', (m) => m.abrir_seletor()), ATRASO_DO_MOSTRAR_MS);
  else if (config.mostrar === 'config') setTimeout(() => com_painel('configuracoes', (m) => m.abrir_configuracoes()), ATRASO_DO_MOSTRAR_MS);
  return caso;
}

// As chaves que o arquivo trocou para esta página (ao chegar, ou gravadas por outra janela): quem
// as mostra fora do desenho de cada quadro as aplica; o resto (as Configurações, a lista de contas,
// os padrões das sessões novas) lê de novo ao desenhar.
export function aplicar_preferencias_mudadas(mudadas) {
  // A conta principal escondida (ou mostrada) pelo arquivo: a lista de contas já montada o segue.
  if (mudadas.includes('uvo.principalOculta') && Array.isArray(tela.config?.contas)) {
    tela.contas = contas_mostradas(tela.config);
  }
  if (mudadas.includes('uvo.larguras')) reaplicar_larguras();
  renderizar();
}

// As preferências do arquivo do programa. O começo não espera por elas (o arquivo pode demorar ou
// nunca vir): a página começa com a cópia do navegador e aplica o arquivo quando ele chega. O
// arquivo que não se lê é dito pela faixa (o lado nativo avisa); a gravação que falhou também, e a
// faixa sai quando ela passa. O que outra janela gravar chega pelo vigia do arquivo.
export async function carregar_as_preferencias() {
  const ditos = new Set();
  const falha = (e) => {
    registrar_erro(`preferências: ${texto_do_erro(e)}`);
    ditos.add(avisar(`As preferências ainda não foram gravadas: ${texto_do_erro(e)}`));
  };
  // A que falhou fica e é tentada de novo: quando passa, o registro diz e a faixa sai.
  const gravada = () => {
    registrar('preferências: gravadas depois da falha');
    for (const id of ditos) dispensar_aviso(id);
    ditos.clear();
  };
  // Antes da leitura: o que outra janela gravar no meio dela não se perde.
  try {
    ouvir_preferencias(aplicar_preferencias_mudadas);
  } catch (e) {
    registrar_erro(e);
  }
  const { erro, mudadas } = await carregar_preferencias({ falha, gravada });
  if (erro) registrar_erro(`preferências: ${texto_do_erro(erro)}`);
  aplicar_preferencias_mudadas(mudadas);
}

// Os passos que esperam o lado nativo, um depois do outro (as preferências vêm à parte).
export async function iniciar_com_o_nativo() {
  carregar_as_preferencias().catch(registrar_erro);
  try {
    await ligar_canal_de_saida();
  } catch (e) {
    registrar_erro(`ligar_saida: ${texto_do_erro(e)}`);
  }
  for (const ouvir of [ouvir_eventos, ouvir_pedidos_de_agenda, ouvir_arrastar, ouvir_atualizacao]) {
    try {
      ouvir();
    } catch (e) {
      registrar_erro(e);
    }
  }
  return sequencia_de_inicio();
}
