// A caixa de decisão: mostra a primeira decisão pendente da sessão mostrada (permissão de uma
// ferramenta, perguntas do AskUserQuestion ou um plano do ExitPlanMode) e devolve a resposta da
// pessoa pelo caminho por onde o pedido veio (decisoes.js). Teclas 1 a 9 escolhem opções e
// botões; nos primeiros 500 ms depois de a caixa aparecer, cliques e Enter, Espaço e dígitos não
// valem (uma tecla apertada para outra coisa não responde o claude pela pessoa).
import {
  LIMITE_DO_DIFF, diff_de_dois_lados, linhas_com_limite, trechos_da_edicao,
} from './caixa_de_decisao/trechos.js';

export { LIMITE_DO_DIFF, diff_de_dois_lados, linhas_com_limite };
import { responder_decisao } from '../sessoes/decisoes.js';

export {
  ESPERA_DO_TERMINAL_MS, VELHA_MS, conferir_decisoes_no_terminal, conferir_decisoes_velhas,
} from '../sessoes/decisoes.js';
import { $, el, esconder } from './dom.js';
import { ambiente, tela } from '../nucleo/estado.js';
import { renderizar_markdown } from './markdown.js';
import { registrar, registrar_erro } from '../nucleo/registro.js';
import { renderizar } from '../nucleo/render.js';
import { nome_do_modo } from '../nucleo/tabelas.js';
import { objeto } from '../nucleo/valores.js';

export const GUARDA_MS = 500;
export const LIMITE_DO_CODIGO = 40;
export const LIMITE_DO_TRECHO = 6;
export const MAX_EDICOES = 5;

// ---- regras puras ----

function texto(v) {
  return typeof v === 'string' ? v : '';
}

function curto(t, n) {
  const letras = Array.from(String(t ?? '').replace(/\s+/g, ' ').trim());
  return letras.length <= n ? letras.join('') : letras.slice(0, n - 1).join('') + '…';
}

// "mcp__vastel__publicar" → "vastel · publicar".
export function nome_da_ferramenta(nome) {
  const n = String(nome ?? '');
  if (!n.startsWith('mcp__')) return n;
  return n.split('__').slice(1).filter((p) => p !== '').join(' · ');
}

export function texto_das_sugestoes(sugestoes) {
  return (Array.isArray(sugestoes) ? sugestoes : []).map((bruta) => {
    const s = objeto(bruta);
    if ((s.type === 'addRules' || s.type === 'replaceRules') && Array.isArray(s.rules)) {
      return s.rules.map((r) => {
        const regra = objeto(r);
        const conteudo = texto(regra.ruleContent);
        return conteudo ? `${texto(regra.toolName)}(${conteudo})` : texto(regra.toolName);
      }).join(', ');
    }
    if (s.type === 'setMode') return `modo ${texto(s.mode)}`;
    if (s.type === 'addDirectories' && Array.isArray(s.directories)) return `pasta ${s.directories.join(', ')}`;
    return String(s.type ?? '');
  }).join(' · ');
}

// Linhas até o limite; o resto vira "… mais N linhas".

export function resposta_permitir(d, sempre = false) {
  const r = { behavior: 'allow' };
  if (sempre) r.updatedPermissions = d.sugestoes;
  return r;
}

export const MENSAGEM_SEM_TRECHOS = 'A pessoa recusou todas as mudanças desta edição.';

// Permitir com a lista dos trechos: todos marcados é o Permitir de sempre; parte deles leva a
// entrada refeita; nenhum que mude algo é uma recusa.
export function resposta_dos_trechos(s, d, trechos, sempre = false) {
  const { marcados, total } = trechos.contagem();
  if (marcados === total) return resposta_permitir(d, sempre);
  const entrada = trechos.refazer();
  if (!entrada) return { behavior: 'deny', message: MENSAGEM_SEM_TRECHOS };
  registrar(`aba ${s.id}: ${d.ferramenta} com ${marcados} de ${total} trechos`);
  return { ...resposta_permitir(d, sempre), updatedInput: entrada };
}

export function resposta_recusar(t) {
  const motivo = String(t ?? '').trim();
  if (motivo) return { behavior: 'deny', message: motivo };
  return { behavior: 'deny', message: 'A pessoa recusou.', interrupt: true };
}

export const MENSAGEM_PULAR = 'A pessoa preferiu não responder às perguntas. Siga com o seu melhor julgamento.';

// As respostas do AskUserQuestion: as marcadas na ordem em que foram marcadas, depois a outra.
export function resposta_das_perguntas(entrada, escolhas) {
  const perguntas = Array.isArray(objeto(entrada).questions) ? entrada.questions : [];
  const answers = {};
  perguntas.forEach((p, i) => {
    const e = escolhas[i] ?? { marcadas: [], outra: '' };
    answers[texto(objeto(p).question)] = [...e.marcadas, String(e.outra ?? '').trim()].filter((x) => x !== '').join(', ');
  });
  return { behavior: 'allow', updatedInput: { ...objeto(entrada), answers } };
}

export const MENSAGEM_SEM_PLANO = 'A pessoa ainda não aprovou o plano e vai dizer o que mudar.';

// A mensagem dos comentários sobre o plano, ou '' quando não há nada escrito.
export function mensagem_do_plano(comentarios, geral) {
  const feitos = comentarios.filter((c) => String(c.texto ?? '').trim() !== '').map((c) => {
    const citacao = String(c.trecho ?? '').split(/\r?\n/).map((l) => `> ${l}`).join('\n');
    return `${citacao}\n\n${String(c.texto).trim()}`;
  });
  const resto = String(geral ?? '').trim();
  if (!feitos.length) return resto;
  return ['Comentários sobre o plano (refaça-o levando em conta cada um):', ...feitos, ...(resto ? [resto] : [])].join('\n\n');
}

export function resposta_do_plano(d, modo) {
  const r = { behavior: 'allow', updatedInput: d.entrada };
  if (modo) r.updatedPermissions = [{ type: 'setMode', mode: modo, destination: 'session' }];
  return r;
}

export function resposta_de_mais_plano(mensagem) {
  if (mensagem) return { behavior: 'deny', message: mensagem };
  return { behavior: 'deny', message: MENSAGEM_SEM_PLANO, interrupt: true };
}

// ---- peças da caixa ----

function botao(rotulo, classes, acao) {
  const b = el('button', classes);
  b.type = 'button';
  b.appendChild(el('span', 'decisao-rotulo', rotulo));
  b.addEventListener('click', acao);
  return b;
}

function numerar(b, n) {
  b.dataset.numero = String(n);
  const num = el('span', 'decisao-num', String(n));
  num.title = `Tecla ${n}`;
  b.appendChild(num);
  return b;
}

function codigo(t, limite = LIMITE_DO_CODIGO) {
  return el('pre', 'decisao-codigo', linhas_com_limite(t, limite).join('\n'));
}

function paragrafo(t) {
  return el('p', 'decisao-texto', t);
}


function detalhes_da_permissao(d) {
  const e = objeto(d.entrada);
  const f = d.ferramenta;
  const caminho = texto(e.file_path) || texto(e.notebook_path);
  const partes = [];
  if (texto(e.command)) {
    if (texto(e.description)) partes.push(paragrafo(e.description));
    partes.push(codigo(e.command));
  } else if (f === 'Edit' && caminho) {
    partes.push(paragrafo(caminho), diff_de_dois_lados(e.old_string, e.new_string));
  } else if (f === 'MultiEdit' && caminho && Array.isArray(e.edits)) {
    partes.push(paragrafo(caminho));
    for (const x of e.edits.slice(0, MAX_EDICOES)) partes.push(diff_de_dois_lados(objeto(x).old_string, objeto(x).new_string));
  } else if (f === 'Write' && caminho) {
    partes.push(paragrafo(caminho), codigo(texto(e.content)));
  } else if (texto(e.url)) {
    partes.push(paragrafo(e.url));
    if (texto(e.prompt)) partes.push(paragrafo(curto(e.prompt, 300)));
  } else if (caminho || texto(e.path)) {
    partes.push(paragrafo(caminho || e.path));
  } else {
    partes.push(codigo(JSON.stringify(e, null, 2)));
  }
  return partes;
}

// ---- as três vistas ----

function vista_da_permissao(s, d, v) {
  const caixa = el('div', 'decisao-caixa decisao-permissao');
  caixa.appendChild(el('div', 'decisao-titulo', `Permitir ${nome_da_ferramenta(d.ferramenta)}?`));
  const detalhes = el('div', 'decisao-detalhes decisao-rola');
  detalhes.append(...detalhes_da_permissao(d));
  caixa.appendChild(detalhes);

  const campo = el('input', 'decisao-campo');
  campo.type = 'text';
  campo.placeholder = 'Ou diga ao Claude o que fazer em vez disso, e recuse';
  campo.setAttribute('aria-label', 'O que fazer em vez disso');
  const recusar = () => responder(s, d, resposta_recusar(campo.value));

  const acoes = el('div', 'decisao-acoes');
  let n = 1;
  // Com a lista dos trechos, o Permitir leva a entrada refeita com os marcados.
  let trechos = null;
  const permitir = (sempre) => responder(s, d, trechos ? resposta_dos_trechos(s, d, trechos, sempre) : resposta_permitir(d, sempre));
  const principal = botao('Permitir', 'botao primario', () => permitir(false));
  acoes.appendChild(numerar(principal, n++));
  let sempre = null;
  if (Array.isArray(d.sugestoes) && d.sugestoes.length) {
    const todas = texto_das_sugestoes(d.sugestoes);
    sempre = botao(`Permitir sempre · ${curto(todas, 48)}`, 'botao', () => permitir(true));
    sempre.title = `Não pergunta de novo: ${todas}`;
    acoes.appendChild(numerar(sempre, n++));
  }
  acoes.appendChild(numerar(botao('Recusar', 'botao perigo', recusar), n));
  caixa.appendChild(acoes);
  campo.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter' && !ev.isComposing && campo.value.trim() !== '') {
      ev.preventDefault();
      recusar();
    }
  });
  caixa.appendChild(campo);

  // A aprovação parcial das edições troca os detalhes quando sabe montar os trechos.
  if (['Edit', 'MultiEdit', 'Write'].includes(d.ferramenta)) {
    const rotular = () => {
      const { marcados, total } = trechos.contagem();
      let t = 'Permitir';
      if (marcados === 0) t = 'Recusar tudo';
      else if (marcados < total) t = `Permitir os marcados (${marcados} de ${total})`;
      principal.querySelector('.decisao-rotulo').textContent = t;
      if (sempre) sempre.disabled = marcados === 0;
    };
    trechos_da_edicao(s, d, () => rotular()).then((t) => {
      if (!t || !s.decisoes.includes(d)) return;
      trechos = t;
      detalhes.replaceChildren(t.elemento);
    }, (e) => registrar_erro(e));
  }
  v.caixa = caixa;
}

function marca_da_opcao(multipla, marcada) {
  if (multipla) return marcada ? '☑' : '☐';
  return marcada ? '●' : '○';
}

function vista_das_perguntas(s, d, v) {
  const entrada = objeto(d.entrada);
  const perguntas = Array.isArray(entrada.questions) ? entrada.questions : [];
  const caixa = el('div', 'decisao-caixa decisao-perguntas');
  caixa.appendChild(el('div', 'decisao-titulo', perguntas.length === 1 ? 'O Claude tem uma pergunta'
    : `O Claude tem ${perguntas.length} perguntas`));
  const escolhas = perguntas.map(() => ({ marcadas: [], outra: '' }));
  const enviar = botao('Enviar respostas', 'botao primario', () => responder(s, d, resposta_das_perguntas(entrada, escolhas)));
  const so_uma = perguntas.length === 1 && objeto(perguntas[0]).multiSelect !== true;
  const corpo = el('div', 'decisao-perguntas-corpo decisao-rola');
  caixa.appendChild(corpo);
  const conferir = () => {
    enviar.disabled = !escolhas.every((e) => e.marcadas.length > 0 || e.outra.trim() !== '');
  };

  perguntas.forEach((bruta, i) => {
    const p = objeto(bruta);
    const multipla = p.multiSelect === true;
    const grupo = el('div', 'pergunta');
    grupo.dataset.multipla = multipla ? '1' : '0';
    const topo = el('div', 'pergunta-topo');
    if (texto(p.header)) topo.appendChild(el('span', 'pergunta-chip', p.header));
    topo.appendChild(el('span', 'pergunta-texto', texto(p.question)));
    grupo.appendChild(topo);
    let dica = 'Escolha uma.';
    if (multipla) dica = 'Marque quantas quiser e envie.';
    else if (so_uma) dica = 'Clique numa opção para responder.';
    grupo.appendChild(el('p', 'pergunta-dica', dica));
    const opcoes = el('div', 'pergunta-opcoes');
    opcoes.setAttribute('role', multipla ? 'group' : 'radiogroup');
    const campo = el('input', 'decisao-campo');
    const botoes = [];
    const redesenhar = () => {
      botoes.forEach(([b, rotulo]) => {
        const marcada = escolhas[i].marcadas.includes(rotulo);
        b.setAttribute('aria-checked', marcada ? 'true' : 'false');
        b.classList.toggle('marcada', marcada);
        b.querySelector('.opcao-marca').textContent = marca_da_opcao(multipla, marcada);
      });
      conferir();
    };
    (Array.isArray(p.options) ? p.options : []).forEach((bo, k) => {
      const o = objeto(bo);
      const rotulo = texto(o.label);
      const b = el('button', 'opcao');
      b.type = 'button';
      b.setAttribute('role', multipla ? 'checkbox' : 'radio');
      b.appendChild(el('span', 'opcao-marca'));
      const corpo = el('span', 'opcao-corpo');
      corpo.appendChild(el('span', 'opcao-rotulo', rotulo));
      if (texto(o.description)) corpo.appendChild(el('span', 'opcao-desc', o.description));
      b.appendChild(corpo);
      numerar(b, k + 1);
      b.addEventListener('click', () => {
        const e = escolhas[i];
        if (multipla) {
          const j = e.marcadas.indexOf(rotulo);
          if (j >= 0) e.marcadas.splice(j, 1);
          else e.marcadas.push(rotulo);
        } else {
          e.marcadas = [rotulo];
          e.outra = '';
          campo.value = '';
        }
        redesenhar();
        if (so_uma) responder(s, d, resposta_das_perguntas(entrada, escolhas));
      });
      botoes.push([b, rotulo]);
      opcoes.appendChild(b);
    });
    grupo.appendChild(opcoes);
    campo.type = 'text';
    campo.placeholder = multipla ? 'Outra resposta (soma às marcadas)…' : 'Outra resposta…';
    campo.setAttribute('aria-label', `Outra resposta para: ${texto(p.question)}`);
    campo.addEventListener('input', () => {
      escolhas[i].outra = campo.value;
      if (!multipla && campo.value.trim() !== '') escolhas[i].marcadas = [];
      redesenhar();
    });
    campo.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter' && !ev.isComposing) {
        ev.preventDefault();
        if (!enviar.disabled) enviar.click();
      }
    });
    grupo.appendChild(campo);
    redesenhar();
    corpo.appendChild(grupo);
  });

  const acoes = el('div', 'decisao-acoes');
  acoes.appendChild(enviar);
  acoes.appendChild(botao('Pular', 'botao', () => responder(s, d, { behavior: 'deny', message: MENSAGEM_PULAR })));
  caixa.appendChild(acoes);
  conferir();
  v.caixa = caixa;
}

function vista_do_plano(s, d, v) {
  const entrada = objeto(d.entrada);
  const caixa = el('div', 'decisao-caixa decisao-plano');
  caixa.appendChild(el('div', 'decisao-titulo', 'Plano pronto para revisar'));
  const plano = el('div', 'decisao-plano-texto decisao-rola');
  if (texto(entrada.plan)) plano.appendChild(renderizar_markdown(entrada.plan));
  else if (texto(entrada.planFilePath)) plano.appendChild(paragrafo(`O plano está em ${entrada.planFilePath}.`));
  else plano.appendChild(paragrafo('O claude não mandou o texto do plano.'));
  caixa.appendChild(plano);

  const comentar = botao('Comentar o trecho', 'botao-mini decisao-comentar', () => {});
  comentar.hidden = true;
  caixa.appendChild(comentar);
  const blocos = el('div', 'decisao-comentarios decisao-rola');
  caixa.appendChild(blocos);
  const comentarios = [];

  const m = s.modoAntesDoPlano && s.modoAntesDoPlano !== 'plan' ? s.modoAntesDoPlano : '';
  const geral = el('textarea', 'decisao-campo decisao-geral');
  geral.rows = 2;
  geral.placeholder = 'O que mudar no plano (para continuar planejando)';
  geral.setAttribute('aria-label', 'O que mudar no plano');

  const acoes = el('div', 'decisao-acoes');
  let n = 1;
  acoes.appendChild(numerar(botao(m ? `Aprovar e voltar ao ${nome_do_modo(m)}` : 'Aprovar', 'botao primario',
    () => responder(s, d, resposta_do_plano(d, m))), n++));
  if (m !== 'acceptEdits') {
    acoes.appendChild(numerar(botao('Aprovar e aceitar edições', 'botao',
      () => responder(s, d, resposta_do_plano(d, 'acceptEdits'))), n++));
  }
  const mais = numerar(botao('Continuar planejando', 'botao', () => {
    responder(s, d, resposta_de_mais_plano(mensagem_do_plano(comentarios.map((c) => ({ trecho: c.trecho,
      texto: c.campo.value })), geral.value)));
  }), n);
  acoes.appendChild(mais);
  const rotular = () => {
    const algum = comentarios.some((c) => c.campo.value.trim() !== '');
    mais.querySelector('.decisao-rotulo').textContent = algum ? 'Mandar comentários' : 'Continuar planejando';
  };

  let trechoEscolhido = '';
  const ver_selecao = () => {
    const sel = getSelection();
    const t = sel && !sel.isCollapsed && plano.contains(sel.anchorNode) && plano.contains(sel.focusNode) ? sel.toString() : '';
    trechoEscolhido = t.trim() ? t : '';
    comentar.hidden = !trechoEscolhido;
  };
  plano.addEventListener('mouseup', ver_selecao);
  plano.addEventListener('keyup', ver_selecao);
  comentar.addEventListener('click', () => {
    if (!trechoEscolhido) return;
    const trecho = trechoEscolhido;
    const bloco = el('div', 'decisao-comentario');
    bloco.appendChild(el('blockquote', 'decisao-citacao', linhas_com_limite(trecho, LIMITE_DO_TRECHO).join('\n')));
    const campo = el('textarea', 'decisao-campo');
    campo.rows = 2;
    campo.placeholder = 'O que mudar neste trecho';
    campo.setAttribute('aria-label', 'Comentário sobre o trecho');
    campo.addEventListener('input', rotular);
    const c = { trecho, campo };
    const tirar = botao('Tirar', 'botao-mini', () => {
      comentarios.splice(comentarios.indexOf(c), 1);
      bloco.remove();
      rotular();
    });
    bloco.append(campo, tirar);
    comentarios.push(c);
    blocos.appendChild(bloco);
    getSelection()?.removeAllRanges();
    trechoEscolhido = '';
    comentar.hidden = true;
    rotular();
    campo.focus();
  });

  caixa.appendChild(acoes);
  caixa.appendChild(geral);
  v.caixa = caixa;
}

// ---- a caixa ----

const vistas = new WeakMap(); // decisão → {caixa, pe}
export const caixaEstado = { mostrada: null, desenhadaEm: 0 };

function vista_de(s, d) {
  let v = vistas.get(d);
  if (v) return v;
  v = { caixa: null, pe: el('div', 'decisao-pe') };
  if (d.ferramenta === 'AskUserQuestion') vista_das_perguntas(s, d, v);
  else if (d.ferramenta === 'ExitPlanMode') vista_do_plano(s, d, v);
  else vista_da_permissao(s, d, v);
  v.caixa.appendChild(v.pe);
  vistas.set(d, v);
  return v;
}

function responder(s, d, resposta) {
  if (!s.decisoes.includes(d)) return;
  try {
    responder_decisao(s, d, resposta);
  } catch (e) {
    registrar_erro(e);
  }
  renderizar();
}

function campo_de_texto(e) {
  if (!e) return false;
  const tag = e.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || e.isContentEditable;
}

function foco_fica(area) {
  const qp = $('qp');
  if (qp && !qp.hidden) return true;
  const foco = document.activeElement;
  if (!foco) return false;
  const painel = $('terminal');
  if (painel && painel.contains(foco)) return true;
  if (!campo_de_texto(foco) || area.contains(foco)) return false;
  if (foco.classList.contains('xterm-helper-textarea')) return false;
  if (foco.id === 'capa-campo' && foco.value === '') return false;
  return true;
}

// O elemento com o foco à vista dentro do que rola na caixa (os detalhes, as perguntas): numa caixa
// apertada, a primeira opção pode começar abaixo da parte mostrada. Só a parte que rola anda; o
// palco, que também corta o que passa dele, fica onde está.
function mostrar_no_rolo(e) {
  const rolo = e?.closest('.decisao-rola');
  if (!rolo) return;
  const r = e.getBoundingClientRect();
  const v = rolo.getBoundingClientRect();
  if (r.bottom > v.bottom) rolo.scrollTop += Math.min(r.bottom - v.bottom, r.top - v.top);
  else if (r.top < v.top) rolo.scrollTop -= v.top - r.top;
}

function focar(e) {
  if (!e) return;
  e.focus({ preventScroll: true });
  mostrar_no_rolo(e);
}

export function desenhar_decisao() {
  const area = $('decisao');
  if (!area) return;
  const s = tela.selecionada;
  const d = s && !tela.painelLateral ? s.decisoes[0] : null;
  if (!d) {
    if (caixaEstado.mostrada) area.replaceChildren();
    esconder(area, true);
    caixaEstado.mostrada = null;
    return;
  }
  const pe = s.decisoes.length > 1 ? `mais ${s.decisoes.length - 1} na fila` : '';
  const v = vista_de(s, d);
  if (v.pe.textContent !== pe) v.pe.textContent = pe;
  if (caixaEstado.mostrada && caixaEstado.mostrada.pedido === d.pedido && area.firstElementChild === v.caixa) return;
  area.replaceChildren(v.caixa);
  esconder(area, false);
  caixaEstado.mostrada = d;
  caixaEstado.desenhadaEm = ambiente.agora();
  if (!foco_fica(area)) focar(area.querySelector('.opcao, .decisao-acoes .botao:not(:disabled)'));
}

// ---- teclas e a guarda ----

function cedo() {
  return ambiente.agora() - caixaEstado.desenhadaEm < GUARDA_MS;
}

function engolir(ev) {
  ev.preventDefault();
  ev.stopPropagation();
  ev.stopImmediatePropagation();
}

const TECLAS_GUARDADAS = /^(?:[1-9]| |Enter)$/;

function apertar_numero(area, n) {
  const foco = document.activeElement;
  const grupoDoFoco = foco && area.contains(foco) ? foco.closest('.pergunta') : null;
  const grupo = grupoDoFoco ?? area.querySelector('.pergunta');
  const onde = grupo ?? area;
  const alvo = [...onde.querySelectorAll('[data-numero]')].find((b) => b.dataset.numero === String(n)
    && (grupo || b.closest('.decisao-acoes')));
  if (!alvo || alvo.disabled) return;
  alvo.click();
  if (!area.contains(alvo) || area.hidden) return;
  if (grupo && grupo.dataset.multipla === '0') {
    let proximo = grupo.nextElementSibling;
    while (proximo && !proximo.classList.contains('pergunta')) proximo = proximo.nextElementSibling;
    const primeira = proximo?.querySelector('.opcao');
    if (primeira) {
      focar(primeira);
      return;
    }
  }
  focar(alvo);
}

export function instalar_caixa_de_decisao(area = $('decisao')) {
  if (!area) return;
  let espacoAceito = false;
  area.addEventListener('keydown', (ev) => {
    if (!TECLAS_GUARDADAS.test(ev.key)) return;
    const noCampo = campo_de_texto(ev.target);
    if (ev.key === ' ' || ev.key === 'Enter') {
      if (noCampo && ev.key === ' ') return;
      if (ev.repeat || (cedo() && !noCampo)) {
        if (ev.key === ' ') espacoAceito = false;
        engolir(ev);
        return;
      }
      if (ev.key === ' ') espacoAceito = true;
      return;
    }
    if (noCampo || ev.ctrlKey || ev.altKey || ev.metaKey) return;
    engolir(ev);
    if (ev.repeat || cedo()) return;
    apertar_numero(area, Number(ev.key));
  }, true);
  area.addEventListener('keyup', (ev) => {
    if (ev.key !== ' ' || campo_de_texto(ev.target)) return;
    const aceito = espacoAceito;
    espacoAceito = false;
    if (!aceito) engolir(ev);
  }, true);
  area.addEventListener('click', (ev) => {
    const b = ev.target instanceof Element ? ev.target.closest('button') : null;
    if (b && area.contains(b) && cedo()) engolir(ev);
  }, true);
}

// Só para os testes.
export function esquecer_caixa() {
  caixaEstado.mostrada = null;
  caixaEstado.desenhadaEm = 0;
}
