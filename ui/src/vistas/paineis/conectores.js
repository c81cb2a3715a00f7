// Página dos conectores (#conectores): o token de serviço do acesso de fora da rede e, por conta do
// Claude, o conector do Vastel (ligar com e-mail e senha, trocar o feito à mão, desligar), os
// conectores de terceiros que chegam por ele e os servidores MCP do .claude.json da conta. Toda
// leitura e escrita é dos comandos do lado nativo; aqui só se desenha e se mostram as falhas.
import { caminho_curto, encurtar } from '../../nucleo/ajudas.js';
import { $, el } from '../dom.js';
import { invocar } from '../../nucleo/nativo.js';
import { nome_da_conta } from '../../nucleo/preferencias.js';
import { registrar_erro, texto_do_erro } from '../../nucleo/registro.js';
import { abrir_pagina, fechar_pagina, pagina_aberta } from './paginas.js';
import { login_do_vastel_mudou } from '../../sessoes/catalogo.js';

export const AVISO_LIGADO = 'Conector do Vastel ligado nesta conta. Reabra as sessões dela para que vejam o conector.';

export const conectores_estado = {
  acesso: null, // {configurado, id}
  trocandoAcesso: false, // "Trocar" apertado sobre um token configurado
  contas: new Map(), // conta → {ocupado, erro, aviso, form, terceiros}
  email: '', // o e-mail do login do Vastel, para o formulário
  desenhando: 0, // desenhos da página ainda lendo o lado nativo
};

function da_conta(conta) {
  let c = conectores_estado.contas.get(conta);
  if (!c) {
    c = { ocupado: false, erro: '', aviso: '', form: null, terceiros: undefined };
    conectores_estado.contas.set(conta, c);
  }
  return c;
}

function botao(rotulo, classes, fn) {
  const b = el('button', classes, rotulo);
  b.type = 'button';
  b.addEventListener('click', fn);
  return b;
}

function chip(texto, ok) {
  return el('span', `chip ${ok ? 'ok' : 'falta'}`, texto);
}

function campo(tipo, placeholder, rotulo, { auto = '', valor = '' } = {}) {
  const c = el('input', 'cfg-campo');
  c.type = tipo;
  c.placeholder = placeholder;
  c.spellcheck = false;
  c.setAttribute('aria-label', rotulo);
  if (auto) c.autocomplete = auto;
  c.value = valor;
  return c;
}

// ---- acesso de fora ----

export function desenhar_acesso_de_fora(estado) {
  conectores_estado.acesso = estado && typeof estado === 'object' ? estado : { configurado: false, id: null };
  const area = $('acesso-fora');
  if (!area) return;
  const { configurado, id } = conectores_estado.acesso;
  const linha = el('div', 'cfg-linha cfg-linha-acao');
  const erro = el('p', 'cfg-erro config-erro');
  erro.hidden = true;
  if (configurado && !conectores_estado.trocandoAcesso) {
    linha.append(chip('configurado', true), el('span', 'cfg-info', `token de serviço ${id ?? ''}`),
      botao('Trocar', 'botao', () => {
        conectores_estado.trocandoAcesso = true;
        desenhar_conectores().catch(registrar_erro);
      }),
      botao('Apagar', 'botao perigo', async () => {
        try {
          desenhar_acesso_de_fora(await invocar('acesso_de_fora_apagar', {}));
        } catch (e) {
          registrar_erro(`acesso de fora: ${texto_do_erro(e)}`);
        }
      }));
    area.replaceChildren(linha);
    return;
  }
  const cid = campo('text', 'Client ID (….access)', 'Client ID do token de serviço', { auto: 'off' });
  cid.id = 'acesso-fora-id';
  const segredo = campo('password', 'Client Secret', 'Client Secret do token de serviço', { auto: 'new-password' });
  segredo.id = 'acesso-fora-segredo';
  const gravar = botao('Gravar', 'botao primario', async () => {
    try {
      const r = await invocar('acesso_de_fora_gravar', { id: cid.value, segredo: segredo.value });
      conectores_estado.trocandoAcesso = false;
      desenhar_acesso_de_fora(r);
    } catch (e) {
      erro.textContent = texto_do_erro(e);
      erro.hidden = false;
    }
  });
  gravar.id = 'acesso-fora-gravar';
  linha.append(chip(configurado ? 'configurado' : 'não configurado', !!configurado), cid, segredo, gravar);
  if (configurado) {
    linha.append(botao('Cancelar', 'botao', () => {
      conectores_estado.trocandoAcesso = false;
      desenhar_conectores().catch(registrar_erro);
    }));
  }
  area.replaceChildren(linha, erro);
}

// ---- seção de uma conta ----

// Roda um comando da conta: ocupado enquanto roda, a falha no erro da conta, a página redesenhada.
async function acao(conta, fn) {
  const c = da_conta(conta);
  c.ocupado = true;
  c.erro = '';
  c.aviso = '';
  desenhar_conectores().catch(registrar_erro);
  try {
    await fn(c);
  } catch (e) {
    c.erro = texto_do_erro(e);
  } finally {
    c.ocupado = false;
    await desenhar_conectores();
  }
}

function desligar(conta) {
  return acao(conta, async (c) => {
    const frase = await invocar('conector_vastel_desligar', { conta });
    c.aviso = String(frase ?? '');
    c.terceiros = undefined;
    // Desligar também sai do Vastel.
    login_do_vastel_mudou().catch(registrar_erro);
  });
}

function ligar(conta, email, senha, trocar) {
  return acao(conta, async (c) => {
    await invocar('conector_vastel_ligar', { conta, email, senha, trocar });
    c.form = null;
    c.aviso = AVISO_LIGADO;
    // Ligar entra no Vastel.
    login_do_vastel_mudou().catch(registrar_erro);
  });
}

function ler_terceiros(conta) {
  return acao(conta, async (c) => {
    try {
      const lista = await invocar('conectores_terceiros', { conta });
      c.terceiros = Array.isArray(lista) ? lista : [];
    } catch (e) {
      c.terceiros = texto_do_erro(e);
    }
  });
}

export function notas_do_terceiro(t) {
  const notas = [];
  if (!t.habilitado) notas.push('desabilitado');
  if (t.autenticacao === 'oauth') notas.push(t.conectado ? 'conectado' : 'não conectado');
  if (typeof t.ferramentas === 'number') notas.push(`${t.ferramentas} ferramentas`);
  if (t.ultimoErro) notas.push(`erro: ${encurtar(t.ultimoErro, 80)}`);
  return notas;
}

function item_terceiro(t) {
  const li = el('li', 'conector-item');
  li.append(el('strong', null, String(t.nome ?? '')), ' ', el('code', null, `${t.slug ?? ''}__*`));
  const notas = notas_do_terceiro(t);
  if (notas.length) li.append(` · ${notas.join(' · ')}`);
  return li;
}

export function notas_do_local(l) {
  const notas = [];
  if (l.ajudante) notas.push('cabeçalho por helper');
  if (Array.isArray(l.cabecalhos) && l.cabecalhos.length) notas.push(`cabeçalhos: ${l.cabecalhos.join(', ')}`);
  if (Array.isArray(l.variaveis) && l.variaveis.length) notas.push(`variáveis: ${l.variaveis.join(', ')}`);
  return notas;
}

function item_local(l) {
  const li = el('li', 'conector-item');
  const alvo = el('code', null, String(l.alvo ?? ''));
  alvo.title = String(l.alvo ?? '');
  const escopo = l.escopo === 'user' ? 'toda a conta' : `só em ${caminho_curto(l.projeto)}`;
  li.append(el('strong', null, String(l.nome ?? '')), ` · ${l.tipo ?? ''} · `, alvo, ` · ${escopo}`);
  const notas = notas_do_local(l);
  if (notas.length) li.append(` · ${notas.join(' · ')}`);
  return li;
}

function formulario(conta, c, email) {
  const f = el('form', 'cfg-vastel-form conector-form');
  const campoEmail = campo('email', 'e-mail do Vastel', 'E-mail do Vastel', { auto: 'username', valor: email });
  const senha = campo('password', 'senha', 'Senha do Vastel', { auto: 'current-password' });
  const trocar = c.form === 'trocar';
  const enviar = el('button', 'botao primario', trocar ? 'Trocar' : 'Ligar');
  enviar.type = 'submit';
  f.addEventListener('submit', (ev) => {
    ev.preventDefault();
    ligar(conta, campoEmail.value, senha.value, trocar).catch(registrar_erro);
  });
  f.append(campoEmail, senha, enviar, botao('Cancelar', 'botao', () => {
    c.form = null;
    desenhar_conectores().catch(registrar_erro);
  }), el('p', 'cfg-dica', 'O UVO entra no Vastel com o seu e-mail e senha (a senha não fica guardada) e cria um token só '
    + 'deste computador e desta conta, com o que a sua permissão lá alcança, válido por 90 dias.'));
  return { f, foco: email ? senha : campoEmail };
}

export function secao_da_conta(conta, c, email) {
  const estado = da_conta(conta.nome);
  const s = el('section', 'config-secao conectores-conta');
  s.dataset.conta = conta.nome;
  const h = el('h3', 'cfg-titulo');
  h.append(`${nome_da_conta(conta.nome)} `, chip(conta.logada ? 'logada' : 'sem login', !!conta.logada));
  s.append(h);
  const info = [conta.email, conta.plano].filter((x) => typeof x === 'string' && x);
  if (info.length) s.append(el('p', 'cfg-info', info.join(' · ')));

  const vastel = el('div', 'conector-vastel cfg-linha');
  const desligado = c.vastel !== 'uvo' && c.vastel !== 'manual';
  // Desligado, o chip já diz tudo: o texto ao lado só repetiria a palavra.
  let texto = '';
  if (c.vastel === 'uvo') texto = 'ligado pelo UVO · token no cofre do sistema';
  else if (c.vastel === 'manual') texto = `configurado fora do UVO · ${c.vastelComo || 'à mão'}`;
  vastel.append(el('strong', null, 'Vastel'), chip(desligado ? 'desligado' : 'ligado', !desligado));
  if (texto) vastel.append(el('span', 'cfg-info', texto));
  let foco = null;
  if (!estado.form) {
    if (desligado) {
      vastel.append(botao('Ligar', 'botao primario', () => {
        estado.form = 'ligar';
        desenhar_conectores().catch(registrar_erro);
      }));
    } else {
      if (c.vastel === 'manual') {
        vastel.append(botao('Trocar pelo do UVO', 'botao primario', () => {
          estado.form = 'trocar';
          desenhar_conectores().catch(registrar_erro);
        }));
      }
      vastel.append(botao('Desligar', 'botao perigo', () => desligar(conta.nome).catch(registrar_erro)));
    }
  }
  vastel.querySelectorAll('button').forEach((b) => { b.disabled = estado.ocupado; });
  s.append(vastel);
  if (estado.form) {
    const r = formulario(conta.nome, estado, email);
    s.append(r.f);
    foco = r.foco;
  }
  if (estado.ocupado) s.append(el('p', 'cfg-dica', 'Falando com o Vastel…'));
  if (estado.aviso) s.append(el('p', 'conector-aviso', estado.aviso));
  if (estado.erro) s.append(el('p', 'config-erro cfg-erro', estado.erro));

  if (c.tokenNoCofre) {
    const bloco = el('div', 'conector-terceiros');
    const t = estado.terceiros;
    if (t === undefined) {
      const b = botao('Ver os conectores de terceiros do Vastel', 'botao', () => ler_terceiros(conta.nome).catch(registrar_erro));
      b.disabled = estado.ocupado;
      bloco.append(b);
    } else if (typeof t === 'string') bloco.append(el('p', 'config-erro cfg-erro', t));
    else if (!t.length) bloco.append(el('p', 'cfg-dica', 'O Vastel não tem conectores de terceiros cadastrados.'));
    else {
      const ul = el('ul', 'conector-lista');
      ul.append(...t.map(item_terceiro));
      bloco.append(ul, el('p', 'cfg-dica', 'Chegam pelo conector do Vastel, com o prefixo do slug. Cadastrar e conectar é '
        + 'no painel, em Integrações.'));
    }
    s.append(bloco);
  }

  s.append(el('h4', 'conector-subtitulo', 'Configurados nesta conta'));
  const locais = Array.isArray(c.locais) ? c.locais : [];
  if (!locais.length) s.append(el('p', 'cfg-dica', 'Nenhum conector configurado no .claude.json desta conta.'));
  else {
    const ul = el('ul', 'conector-lista');
    ul.append(...locais.map(item_local));
    s.append(ul);
  }
  return { secao: s, foco };
}

// ---- a página ----

let desenhoEmCurso = 0;

export async function desenhar_conectores() {
  conectores_estado.desenhando++;
  try {
    await desenhar();
  } finally {
    conectores_estado.desenhando--;
  }
}

async function desenhar() {
  const vez = ++desenhoEmCurso;
  try {
    desenhar_acesso_de_fora(await invocar('acesso_de_fora', {}));
  } catch (e) {
    registrar_erro(`acesso de fora: ${texto_do_erro(e)}`);
  }
  let contas = [];
  try {
    const r = await invocar('contas_detalhe', {});
    if (Array.isArray(r)) contas = r.filter((d) => d && typeof d.nome === 'string');
  } catch (e) {
    registrar_erro(`contas: ${texto_do_erro(e)}`);
  }
  let email = '';
  try {
    const v = await invocar('vastel_estado', {});
    email = typeof v?.identidade?.email === 'string' ? v.identidade.email : '';
  } catch {
    email = '';
  }
  conectores_estado.email = email;
  const secoes = await Promise.all(contas.map(async (conta) => {
    try {
      const c = await invocar('conectores', { conta: conta.nome });
      return secao_da_conta(conta, c && typeof c === 'object' ? c : {}, email);
    } catch (e) {
      const s = el('section', 'config-secao conectores-conta');
      s.dataset.conta = conta.nome;
      s.append(el('h3', 'cfg-titulo', nome_da_conta(conta.nome)), el('p', 'config-erro cfg-erro', texto_do_erro(e)));
      return { secao: s, foco: null };
    }
  }));
  if (vez !== desenhoEmCurso) return; // um desenho mais novo já começou
  const area = $('conectores-contas');
  if (!area) return;
  area.replaceChildren(...secoes.map((x) => x.secao));
  const foco = secoes.find((x) => x.foco)?.foco;
  if (foco && pagina_aberta('conectores')) foco.focus();
}

export function abrir_conectores() {
  abrir_pagina('conectores');
  const feito = desenhar_conectores().catch(registrar_erro);
  $('conectores-fechar')?.focus();
  return feito;
}

export function fechar_conectores(focar = true) {
  fechar_pagina('conectores', focar);
}

export function alternar_conectores() {
  if (pagina_aberta('conectores')) fechar_conectores();
  else abrir_conectores();
}

function montar_pagina() {
  const pagina = $('conectores');
  const corpo = pagina?.querySelector('.config-corpo');
  if (!corpo) return;
  const fechar = pagina.querySelector('.config-fechar');
  if (fechar) {
    fechar.id = 'conectores-fechar';
    fechar.addEventListener('click', () => fechar_conectores());
  }
  const acesso = el('section', 'cfg-secao');
  acesso.append(el('h2', 'cfg-titulo', 'Acesso de fora da rede'),
    el('p', 'cfg-descricao', 'De fora da rede da empresa, o Vastel passa pelo Cloudflare Access, que pede o token de '
      + 'serviço de cada pessoa (entregue por um canal privado). Com ele aqui, o UVO e o conector do Vastel funcionam de '
      + 'qualquer lugar. Ele fica nas variáveis do usuário KOB_CF_ACCESS_ID e KOB_CF_ACCESS_SECRET, as mesmas que os '
      + 'scripts da estação usam; o segredo nunca volta para a tela.'));
  const linha = el('div', 'acesso-fora');
  linha.id = 'acesso-fora';
  acesso.append(linha);
  const contas = el('section', 'cfg-secao');
  contas.append(el('h2', 'cfg-titulo', 'Contas do Claude'),
    el('p', 'cfg-descricao', 'Cada conta do Claude tem os seus conectores. O do Vastel usa um token só deste computador '
      + 'e desta conta, guardado no cofre do sistema para que nada fique em texto no .claude.json. As sessões abertas só '
      + 'veem uma mudança depois de reabertas.'));
  const lista = el('div', 'conectores-contas');
  lista.id = 'conectores-contas';
  contas.append(lista);
  corpo.replaceChildren(acesso, contas);
  // Escape fecha, menos dentro de um campo de texto (lá ele só desfaz o que se digita).
  pagina.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Escape' || ev.defaultPrevented) return;
    const t = ev.target;
    if (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA')) return;
    ev.preventDefault();
    fechar_conectores();
  });
}

export function ao_fechar_conectores() {
  conectores_estado.trocandoAcesso = false;
}

export function instalar_conectores() {
  montar_pagina();
}

// Só para os testes.
export function esquecer_conectores() {
  conectores_estado.acesso = null;
  conectores_estado.trocandoAcesso = false;
  conectores_estado.contas.clear();
  conectores_estado.email = '';
  conectores_estado.desenhando = 0;
  desenhoEmCurso = 0;
}
