// Página de configurações (#config): o login do Vastel deste computador, as contas do Claude (nomes
// de exibição, entrar, sair, adicionar, remover, ocultar a principal), os padrões das sessões novas,
// o shell padrão do terminal, os repositórios que o seletor de sessão nova lista e a versão.
import { abrir_sessao, padroes_de, padroes_de_sessao_nova, CHAVE_PADROES } from '../../sessoes/abertura.js';
import { pedir } from '../../nucleo/sinais.js';
import { $, el, preencher_com_opcoes } from '../dom.js';
import { contagem } from '../../nucleo/ajudas.js';
import { ambiente, tela } from '../../nucleo/estado.js';
import { invocar } from '../../nucleo/nativo.js';
import { mandar_teclas } from '../../sessoes/escrita.js';
import { CHAVE_PERFIL, perfil_padrao, perfis as perfis_do_terminal } from '../../sessoes/perfis.js';
import { contas_mostradas, gravar_texto, ler_objeto, mudar_json, nome_da_conta, objeto_de, versao_das_preferencias }
  from '../../nucleo/preferencias.js';
import { registrar, registrar_erro, texto_do_erro } from '../../nucleo/registro.js';
import { renderizar } from '../../nucleo/render.js';
import { MODOS } from '../../nucleo/tabelas.js';
import * as barra from './barra.js';
import { abrir_pagina, fechar_pagina, pagina_aberta } from './paginas.js';
import { prompt_do_claude_visivel, vistas_linhas } from '../../sessoes/tela_do_claude.js';
import { login_do_vastel_mudou } from '../../sessoes/catalogo.js';

const { esquecer_uso, focar_sessao, ler_contas, ler_uso, mostrar_atualizacao } = pedir;

export const CHAVE_NOMES = 'uvo.nomesContas';
export const CHAVE_OCULTA = 'uvo.principalOculta';
export const ESPERA_DA_CONFIRMACAO_MS = 5000;
export const ESPERA_DO_LOGIN_MS = 60000;
export const PASSO_DO_LOGIN_MS = 400;
export const APP_WEB = 'claude.ai/code';

export const config_estado = {
  renomeando: null, // conta cujo nome de exibição está sendo editado
  removendo: null, // conta cuja remoção espera o segundo clique
  saindo: null, // conta cujo logout espera o segundo clique, ou 'ocultar'
  vastel: null, // a última resposta de `vastel_estado`
  detalhes: [], // a última resposta de `contas_detalhe`
};
const relogios = { removendo: 0, saindo: 0 };

// ---- nomes de exibição e contas visíveis ----

export function contas_visiveis(nomes) {
  return contas_mostradas({ contas: nomes });
}

export function nome_em_uso(texto, exceto = null) {
  const alvo = String(texto ?? '').toLowerCase();
  return tela.contas.some((c) => c !== exceto && (c.toLowerCase() === alvo || nome_da_conta(c).toLowerCase() === alvo));
}

function mostrar_erro(id, texto, neutro = false) {
  const e = $(id);
  if (!e) return;
  e.textContent = texto ?? '';
  e.hidden = !texto;
  e.classList.toggle('neutro', !!neutro);
}

export function salvar_nome_da_conta(conta, texto) {
  const nome = String(texto ?? '').trim().replace(/\s+/g, ' ');
  if (Array.from(nome).length > 40) {
    mostrar_erro('config-contas-erro', 'Use até 40 caracteres.');
    return false;
  }
  if (nome && nome_em_uso(nome, conta)) {
    mostrar_erro('config-contas-erro', `Já existe uma conta chamada ${nome}.`);
    return false;
  }
  mudar_json(CHAVE_NOMES, (v) => {
    const nomes = objeto_de(v);
    if (!nome || nome === conta) delete nomes[conta];
    else nomes[conta] = nome;
    return nomes;
  });
  registrar(`conta ${conta} agora aparece como ${nome || conta}`);
  mostrar_erro('config-contas-erro', '');
  config_estado.renomeando = null;
  renderizar();
  desenhar_configuracoes();
  return true;
}

// ---- esperas de dois cliques ----

function esperar_segundo_clique(tipo, valor) {
  config_estado[tipo] = valor;
  clearTimeout(relogios[tipo]);
  relogios[tipo] = setTimeout(() => {
    config_estado[tipo] = null;
    if (pagina_aberta('config')) desenhar_configuracoes();
  }, ESPERA_DA_CONFIRMACAO_MS);
  desenhar_configuracoes();
}

function esquecer_espera(tipo) {
  clearTimeout(relogios[tipo]);
  config_estado[tipo] = null;
}

// ---- ações das contas ----

function sessoes_vivas(conta) {
  return tela.sessoes.filter((s) => s.tipo === 'claude' && s.conta === conta && s.viva).length;
}

export async function sair_da_conta(conta) {
  esquecer_espera('saindo');
  try {
    await invocar('conta_sair', { nome: conta });
    mostrar_erro('config-contas-erro', '');
    registrar(`contas: saiu do login da conta ${conta}`);
  } catch (e) {
    mostrar_erro('config-contas-erro', texto_do_erro(e));
  }
  esquecer_uso(conta);
  await ler_contas();
  desenhar_configuracoes();
}

// Abre o claude da conta no terminal (à mostra), na pasta padrão, com o foco.
async function sessao_no_terminal(conta) {
  fechar_configuracoes();
  const s = await abrir_sessao('claude', conta, tela.config?.cwdPadrao ?? '', true, null, true, null, false, true);
  if (tela.selecionada === s) focar_sessao(s);
  return s;
}

export function entrar_na_conta(conta) {
  return sessao_no_terminal(conta);
}

export async function entrar_de_novo(conta) {
  const s = await sessao_no_terminal(conta);
  const limite = ambiente.agora() + ESPERA_DO_LOGIN_MS;
  const passo = () => {
    if (!s.viva || !tela.sessoes.includes(s)) return;
    if (ambiente.agora() >= limite) {
      barra.avisar(s, 'O claude não ficou pronto para o /login. Encerre esta sessão e use Entrar de novo outra vez.');
      return;
    }
    if (!prompt_do_claude_visivel(vistas_linhas(s))) {
      setTimeout(passo, PASSO_DO_LOGIN_MS);
      return;
    }
    mandar_teclas(s, '/login');
    setTimeout(() => {
      if (!s.viva) return;
      mandar_teclas(s, '\r');
      registrar(`contas: /login digitado na conta ${conta} (aba ${s.id})`);
    }, PASSO_DO_LOGIN_MS);
  };
  setTimeout(passo, PASSO_DO_LOGIN_MS);
}

export async function pedir_remocao(conta) {
  esquecer_espera('removendo');
  try {
    const lista = await invocar('remover_conta', { nome: conta });
    tela.contas = contas_visiveis(Array.isArray(lista) ? lista : []);
    if (conta in ler_objeto(CHAVE_NOMES)) {
      mudar_json(CHAVE_NOMES, (v) => {
        const nomes = objeto_de(v);
        delete nomes[conta];
        return nomes;
      });
    }
    mostrar_erro('config-erro', '');
  } catch (e) {
    mostrar_erro('config-erro', texto_do_erro(e));
  }
  esquecer_uso(conta);
  renderizar();
  desenhar_configuracoes();
}

export function ocultar_principal(ocultar) {
  esquecer_espera('saindo');
  gravar_texto(CHAVE_OCULTA, ocultar ? '1' : null);
  registrar(`contas: principal ${ocultar ? 'oculta' : 'à mostra'}`);
  if (!ocultar) esquecer_uso('principal');
  tela.contas = contas_visiveis(tela.config?.contas ?? config_estado.detalhes.map((d) => d.nome));
  desenhar_configuracoes();
  renderizar();
  if (!ocultar) ler_uso(['principal']);
}

export async function adicionar_conta(texto) {
  const nome = String(texto ?? '').trim();
  if (nome_em_uso(nome)) {
    mostrar_erro('config-erro', `já existe uma conta chamada ${nome}`);
    return;
  }
  let lista;
  try {
    lista = await invocar('adicionar_conta', { nome: texto });
  } catch (e) {
    mostrar_erro('config-erro', texto_do_erro(e));
    return;
  }
  tela.contas = contas_visiveis(Array.isArray(lista) ? lista : []);
  if (tela.config) tela.config.contas = Array.isArray(lista) ? lista : tela.config.contas;
  const campo = $('config-nome');
  if (campo) campo.value = '';
  mostrar_erro('config-erro', '');
  renderizar();
  await entrar_na_conta(nome.toLowerCase());
}

// ---- Vastel ----

function fonte_do_vastel(r) {
  return r && typeof r === 'object' && r.identidade && typeof r.identidade === 'object' ? r.identidade : null;
}

// A seção do Vastel troca de conteúdo (o formulário pelo login e vice-versa): o foco que estava nela,
// ou que caiu no corpo da página (o botão Entrar desabilitado o perde), fica dentro da página das
// configurações, onde o Esc a fecha.
function trocar_conteudo_do_vastel(area, ...nos) {
  const foco = document.activeElement;
  const perdeu = !foco || foco === document.body || area.contains(foco);
  area.replaceChildren(...nos);
  if (!perdeu || !pagina_aberta('config')) return;
  // O campo do formulário; depois do login, a própria seção (o Sair com o foco sairia num Enter).
  const alvo = area.querySelector('input') ?? area;
  if (alvo === area && !area.hasAttribute('tabindex')) area.tabIndex = -1;
  alvo.focus({ preventScroll: true });
}

// Cada pedido do estado tem a sua vez: uma resposta que chega depois de outra mais nova (o login
// acabou no meio) não desenha o estado velho por cima.
let vezDoVastel = 0;

export async function mostrar_vastel() {
  const area = $('config-vastel-conteudo');
  if (!area) return;
  const vez = ++vezDoVastel;
  let estado = null;
  try {
    estado = await invocar('vastel_estado', {});
  } catch (e) {
    registrar(`erro: vastel_estado: ${texto_do_erro(e)}`);
  }
  if (vez !== vezDoVastel) return;
  config_estado.vastel = estado;
  const id = fonte_do_vastel(estado);
  if (id) {
    const linha = el('div', 'cfg-linha');
    const nome = el('span', 'cfg-nome', String(id.nome || id.email || ''));
    const chip = el('span', 'chip ok', 'conectado');
    const sair = el('button', 'botao', 'Sair');
    sair.type = 'button';
    sair.addEventListener('click', () => sair_do_vastel());
    linha.append(nome, chip, sair);
    let info = `${id.email ?? ''} · ${id.papel ?? ''}`;
    if (id.expiraEm) {
      const d = new Date(id.expiraEm);
      if (Number.isFinite(d.getTime())) info += ` · token deste computador até ${d.toLocaleDateString('pt-BR')}`;
    }
    trocar_conteudo_do_vastel(area, linha, el('div', 'cfg-info', info));
    return;
  }
  // O formulário já à vista fica: um redesenho das Configurações no meio da digitação (a resposta
  // do estado chega depois) não joga fora o que a pessoa escreveu.
  if (area.querySelector('form.cfg-vastel-form')) return;
  const form = el('form', 'cfg-vastel-form');
  form.autocomplete = 'off';
  const email = el('input', 'cfg-campo');
  email.type = 'email';
  email.placeholder = 'e-mail do Vastel';
  email.required = true;
  email.autocomplete = 'username';
  const senha = el('input', 'cfg-campo');
  senha.type = 'password';
  senha.placeholder = 'senha';
  senha.required = true;
  senha.autocomplete = 'current-password';
  const entrar = el('button', 'botao primario', 'Entrar');
  entrar.type = 'submit';
  form.append(email, senha, entrar, el('p', 'cfg-dica', 'Ao entrar, o UVO cria um token só de leitura para este computador '
    + '(válido por 90 dias) e o guarda no cofre de credenciais do sistema. A senha não é guardada. Sem login, a nova '
    + 'sessão abre só pastas deste computador.'));
  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    entrar.disabled = true;
    entrar.textContent = 'Entrando…';
    try {
      await invocar('vastel_entrar', { email: email.value, senha: senha.value });
    } catch (e) {
      senha.value = '';
      mostrar_erro('config-vastel-erro', texto_do_erro(e));
      entrar.disabled = false;
      entrar.textContent = 'Entrar';
      senha.focus();
      return;
    }
    senha.value = '';
    mostrar_erro('config-vastel-erro', '');
    await login_do_vastel_mudou();
    desenhar_configuracoes();
  });
  trocar_conteudo_do_vastel(area, form);
}

export async function sair_do_vastel() {
  try {
    const frase = await invocar('vastel_sair', {});
    mostrar_erro('config-vastel-erro', String(frase ?? ''), true);
  } catch (e) {
    mostrar_erro('config-vastel-erro', texto_do_erro(e));
  }
  await login_do_vastel_mudou();
  desenhar_configuracoes();
}

// ---- desenho ----

function botao(texto, classes, acao, titulo, chave = '') {
  const b = el('button', classes, texto);
  b.type = 'button';
  if (chave) b.dataset.acao = chave;
  if (titulo) b.title = titulo;
  b.addEventListener('click', acao);
  return b;
}

function linha_da_conta(d, outrasLogadas) {
  const conta = d.nome;
  const n = sessoes_vivas(conta);
  const quantas = n === 1 ? 'a sessão aberta' : `as ${n} sessões abertas`;
  const bloqueio = `Feche ${quantas} nesta conta antes.`;
  const linha = el('div', 'cfg-conta');
  linha.dataset.conta = conta;
  const topo = el('div', 'cfg-linha');
  const renomeando = config_estado.renomeando === conta;
  let campo = null;
  if (renomeando) {
    campo = el('input', 'cfg-renomear');
    campo.value = nome_da_conta(conta);
    campo.maxLength = 40;
    campo.spellcheck = false;
    campo.setAttribute('aria-label', `Novo nome da conta ${nome_da_conta(conta)}`);
    campo.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter') {
        ev.preventDefault();
        salvar_nome_da_conta(conta, campo.value);
      } else if (ev.key === 'Escape') {
        ev.preventDefault();
        ev.stopPropagation();
        config_estado.renomeando = null;
        desenhar_configuracoes();
      }
    });
    topo.appendChild(campo);
  } else {
    topo.appendChild(el('span', 'cfg-nome', nome_da_conta(conta)));
  }
  topo.appendChild(el('span', d.logada ? 'chip ok' : 'chip falta', d.logada ? 'logada' : 'sem login'));
  if (d.logada && !renomeando) {
    topo.appendChild(botao('Entrar de novo', 'botao-link', () => {
      entrar_de_novo(conta).catch(registrar_erro);
    }, 'Abre o claude desta conta com o /login: escolha o login no quadro (Cancelar mantém o atual).', 'entrar-de-novo'));
    const esperando = config_estado.saindo === conta;
    const sair = botao(esperando ? 'Confirmar: sair' : 'Sair', esperando ? 'botao-link perigo' : 'botao-link', () => {
      if (config_estado.saindo === conta) sair_da_conta(conta).catch(registrar_erro);
      else esperar_segundo_clique('saindo', conta);
    }, '', 'sair');
    if (n > 0) {
      sair.disabled = true;
      sair.title = bloqueio;
    } else {
      sair.title = conta === 'principal'
        ? 'claude auth logout no ~/.claude: a extensão do VS Code e o claude do terminal também saem. O histórico fica.'
        : 'claude auth logout nesta conta: só o login sai; a pasta e o histórico ficam.';
    }
    topo.appendChild(sair);
  }
  linha.appendChild(topo);

  const info = [d.email, d.organizacao, d.plano].filter((t) => typeof t === 'string' && t).join(' · ');
  linha.appendChild(el('div', 'cfg-info', info || 'Ainda sem dados da conta: entre para o claude preencher.'));
  linha.appendChild(el('div', 'cfg-info caminho', String(d.pasta ?? '')));

  const acoes = el('div', 'cfg-acoes');
  if (renomeando) {
    acoes.append(
      botao('Salvar', 'botao primario', () => salvar_nome_da_conta(conta, campo.value)),
      botao('Cancelar', 'botao', () => {
        config_estado.renomeando = null;
        desenhar_configuracoes();
      }),
    );
  } else {
    acoes.appendChild(botao('Renomear', 'botao', () => {
      config_estado.renomeando = conta;
      mostrar_erro('config-contas-erro', '');
      desenhar_configuracoes();
    }, 'Muda só o nome que o UVO mostra; a pasta da conta continua a mesma.', 'renomear'));
    if (d.logada) {
      acoes.appendChild(botao('Nova sessão nesta conta', 'botao', () => {
        fechar_configuracoes();
        pedir.abrir_seletor({ sugerida: conta });
      }, '', 'nova'));
    } else {
      acoes.appendChild(botao('Entrar', 'botao primario', () => {
        entrar_na_conta(conta).catch(registrar_erro);
      }, '', 'entrar'));
    }
    if (conta === 'principal') {
      const esperando = config_estado.saindo === 'ocultar';
      const b = botao(esperando ? 'Confirmar: ocultar' : 'Ocultar', 'botao', () => {
        if (config_estado.saindo === 'ocultar') ocultar_principal(true);
        else esperar_segundo_clique('saindo', 'ocultar');
      }, '', 'ocultar');
      if (n > 0) {
        b.disabled = true;
        b.title = bloqueio;
      } else if (!outrasLogadas) {
        b.disabled = true;
        b.title = 'Entre em outra conta antes de ocultar a principal.';
      } else {
        b.title = 'Esconde a principal do UVO. A pasta ~/.claude continua: é a da extensão do VS Code e do claude do terminal.';
      }
      acoes.appendChild(b);
    }
    if (d.removivel) {
      const esperando = config_estado.removendo === conta;
      const b = botao(esperando ? 'Confirmar remoção' : 'Remover', 'botao perigo', () => {
        if (config_estado.removendo === conta) pedir_remocao(conta).catch(registrar_erro);
        else esperar_segundo_clique('removendo', conta);
      }, '', 'remover');
      if (n > 0) {
        b.disabled = true;
        b.title = `Feche ${quantas} nesta conta antes de remover.`;
      } else {
        b.title = 'Move a pasta da conta para .claude-contas/.removidas (dá para desfazer).';
      }
      acoes.appendChild(b);
    }
  }
  linha.appendChild(acoes);
  if (campo) {
    ambiente.pedirQuadro(() => {
      if (!campo.isConnected) return;
      campo.focus();
      campo.select();
    });
  }
  return linha;
}

function desenhar_selecoes() {
  const padroes = padroes_de_sessao_nova();
  const preencher = (id, opcoes, valor) => {
    const s = $(id);
    if (!s) return;
    s.replaceChildren(...opcoes.map(([v, r]) => {
      const op = el('option', null, r);
      op.value = v;
      return op;
    }));
    s.value = opcoes.some(([v]) => v === valor) ? valor : '';
  };
  const niveis = ['low', 'medium', 'high', 'xhigh', 'max'].map((v) => [v, v]);
  preencher('config-effort', [['', 'O da conta'], ...niveis, ['ultracode', 'ultracode · xhigh com workflows dinâmicos']],
    padroes.effort);
  preencher('config-effort-subagentes', [['', 'Padrão do Claude Code'], ...niveis], padroes.effortSubagentes);
  preencher('config-modo', [['', 'O da conta'], ...MODOS.map((m) => [m.id, m.rotulo])], padroes.modo);
  preencher('config-remoto', [['', 'Desligado'], ['sim', `Ligado: a sessão abre no celular e em ${APP_WEB}`]], padroes.remoto);

  const perfis = $('config-terminal-perfil');
  if (perfis) {
    const padrao = perfil_padrao();
    perfis.replaceChildren(...perfis_do_terminal.lista.map((p) => {
      const op = el('option', null, p.nome ?? p.rotulo ?? p.id);
      op.value = p.id;
      return op;
    }));
    if (padrao) perfis.value = padrao.id;
  }
}

export function texto_dos_repositorios() {
  const lista = (Array.isArray(tela.config?.raizes) ? tela.config.raizes : []).filter((r) => typeof r === 'string' && r);
  const raizes = lista.join('; ');
  const cat = tela.catalogo;
  // Sem pasta de desenvolvimento não há onde procurar clones: a frase diz isso em vez de "em ".
  if (cat && cat.fonte === 'Vastel') {
    const repos = Array.isArray(cat.repos) ? cat.repos : [];
    const projetos = Array.isArray(cat.projetos) ? cat.projetos : [];
    const clonados = repos.filter((r) => Array.isArray(r.locais) && r.locais.length > 0).length;
    const vem = `${contagem(repos.length, 'repositório', 'repositórios')} em ${contagem(projetos.length, 'projeto', 'projetos')} `
      + `${repos.length === 1 ? 'vem' : 'vêm'} do Vastel pela sua conta`;
    const casam = lista.length
      ? ` e ${repos.length === 1 ? 'casa' : 'casam'} com os clones em ${raizes}: `
        + `${clonados === 1 ? '1 está clonado' : `${clonados} estão clonados`} aqui.`
      : `: nenhuma pasta de desenvolvimento foi achada neste computador para procurar os clones ${repos.length === 1 ? 'dele' : 'deles'}.`;
    return `${vem}${casam} Pastas fora do registro abrem por "Abrir pasta do computador…" no seletor de nova sessão.`;
  }
  const mostra = lista.length
    ? `o seletor mostra os clones encontrados em ${raizes} e pastas abertas pelo computador.`
    : 'o seletor mostra as pastas abertas pelo computador (nenhuma pasta de desenvolvimento foi achada para procurar clones).';
  if (cat && cat.erro) return `Sem o registro do Vastel (${cat.erro}): ${mostra}`;
  return `Sem login no Vastel: ${mostra}`;
}

let desenhoEmCurso = 0;
// A versão das preferências que a página desenhou por último.
let preferenciasDesenhadas = -1;

export async function desenhar_configuracoes() {
  if (!$('config-contas-lista')) return;
  const vez = ++desenhoEmCurso;
  preferenciasDesenhadas = versao_das_preferencias();
  mostrar_vastel().catch(registrar_erro);
  desenhar_selecoes();
  mostrar_atualizacao();
  let detalhes = config_estado.detalhes;
  try {
    const r = await invocar('contas_detalhe', {});
    if (Array.isArray(r)) detalhes = r.filter((d) => d && typeof d.nome === 'string');
  } catch (e) {
    mostrar_erro('config-contas-erro', texto_do_erro(e));
  }
  if (vez !== desenhoEmCurso) return; // um desenho mais novo já começou
  config_estado.detalhes = detalhes;
  const nomes = detalhes.map((d) => d.nome);
  tela.contas = contas_visiveis(nomes);
  if (tela.config) tela.config.contas = nomes;
  const visiveis = new Set(tela.contas);
  const outrasLogadas = detalhes.some((d) => d.nome !== 'principal' && d.logada && visiveis.has(d.nome));
  const linhas = detalhes.filter((d) => visiveis.has(d.nome)).map((d) => linha_da_conta(d, outrasLogadas));
  if (!visiveis.has('principal') && nomes.includes('principal')) {
    const nota = el('p', 'cfg-dica', 'A conta principal (~/.claude, a da extensão do VS Code) está oculta no UVO. ');
    nota.appendChild(botao('Mostrar', 'botao-link', () => ocultar_principal(false)));
    linhas.push(nota);
  }
  // O botão focado sai do documento com o desenho: o foco volta ao mesmo botão da mesma conta.
  const focado = document.activeElement;
  const lista = $('config-contas-lista');
  const antes = focado && lista.contains(focado) && focado.dataset.acao
    ? [focado.closest('.cfg-conta')?.dataset.conta, focado.dataset.acao] : null;
  lista.replaceChildren(...linhas);
  if (antes && !focado.isConnected && !document.querySelector('.cfg-renomear')) {
    const alvo = [...lista.querySelectorAll('.cfg-conta')].find((e) => e.dataset.conta === antes[0])
      ?.querySelector(`[data-acao="${antes[1]}"]`);
    (alvo && !alvo.disabled ? alvo : $('config-fechar'))?.focus();
  }
  $('config-repos-texto').textContent = texto_dos_repositorios();
  renderizar();
}

// A cada quadro: o arquivo trouxe preferências novas (outra janela mudou um padrão, um nome de
// conta, a conta oculta) e a página aberta mostra as novas sem a pessoa fazer nada. Enquanto ela
// renomeia uma conta, só os seletores: o nome que ela digita não se perde.
export function acompanhar_preferencias() {
  if (!pagina_aberta('config') || versao_das_preferencias() === preferenciasDesenhadas) return;
  if (config_estado.renomeando !== null) {
    preferenciasDesenhadas = versao_das_preferencias();
    desenhar_selecoes();
    return;
  }
  desenhar_configuracoes().catch(registrar_erro);
}

// ---- abrir e fechar ----

export function abrir_configuracoes() {
  abrir_pagina('config');
  desenhar_configuracoes().catch(registrar_erro);
  $('config-fechar')?.focus();
}

export function fechar_configuracoes() {
  fechar_pagina('config', true);
}

export function alternar_configuracoes() {
  if (pagina_aberta('config')) fechar_configuracoes();
  else abrir_configuracoes();
}

// ---- a página, montada uma vez ----

function secao(id, titulo, descricao) {
  const s = el('section', 'cfg-secao');
  s.id = id;
  s.setAttribute('aria-labelledby', `${id}-titulo`);
  const h = el('h2', 'cfg-titulo', titulo);
  h.id = `${id}-titulo`;
  s.appendChild(h);
  if (descricao) {
    const p = el('p', 'cfg-descricao');
    preencher_com_opcoes(p, descricao);
    s.appendChild(p);
  }
  return s;
}

function linha_de_erro(id) {
  const e = el('p', 'cfg-erro');
  e.id = id;
  e.setAttribute('role', 'alert');
  e.hidden = true;
  return e;
}

function campo_de_selecao(id, rotulo, dica, chave) {
  const bloco = el('div', 'cfg-campo-bloco');
  const label = el('label', 'cfg-rotulo', rotulo);
  label.htmlFor = id;
  const s = el('select', 'seletor-modelo');
  s.id = id;
  if (chave) {
    s.addEventListener('change', () => {
      const valor = s.value;
      mudar_json(CHAVE_PADROES, (v) => ({ ...padroes_de(v), ...objeto_de(v), [chave]: valor }));
    });
  }
  const p = el('p', 'cfg-dica');
  preencher_com_opcoes(p, dica);
  bloco.append(label, s, p);
  return bloco;
}

function montar_pagina() {
  const pagina = $('config');
  if (!pagina || $('config-contas-lista')) return;
  const fechar = pagina.querySelector('.config-fechar');
  if (fechar) {
    fechar.id = 'config-fechar';
    fechar.addEventListener('click', () => fechar_configuracoes());
  }
  const corpo = pagina.querySelector('.config-corpo') ?? pagina;

  const vastel = secao('config-vastel', 'Vastel',
    'O seletor de nova sessão lista os repositórios dos projetos que a sua conta do Vastel pode ver.');
  const conteudo = el('div', 'cfg-vastel');
  conteudo.id = 'config-vastel-conteudo';
  vastel.append(conteudo, linha_de_erro('config-vastel-erro'));

  const contas = secao('config-contas', 'Contas do Claude', 'Cada conta é uma pasta de configuração própria, com login '
    + 'completo (conectores e Remote Control). Cada sessão abre na conta escolhida; trocar de conta não pede logout.');
  const lista = el('div', 'cfg-contas');
  lista.id = 'config-contas-lista';
  const form = el('form', 'cfg-nova-conta');
  form.id = 'config-nova-conta';
  const rotulo = el('label', 'cfg-rotulo', 'Adicionar conta');
  rotulo.htmlFor = 'config-nome';
  const nome = el('input', 'cfg-campo');
  nome.id = 'config-nome';
  nome.placeholder = 'nome da conta, ex.: trabalho';
  nome.spellcheck = false;
  nome.required = true;
  nome.autocomplete = 'off';
  const adicionar = el('button', 'botao primario', 'Adicionar e entrar');
  adicionar.type = 'submit';
  form.append(rotulo, nome, adicionar, el('p', 'cfg-dica', 'Cria a pasta da conta e abre uma sessão nela com o terminal à '
    + 'mostra: na primeira vez o claude pede o login.'));
  form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    adicionar_conta(nome.value).catch(registrar_erro);
  });
  contas.append(lista, linha_de_erro('config-contas-erro'), form, linha_de_erro('config-erro'));

  const novas = secao('config-novas', 'Sessões novas', 'Como cada sessão nova do claude abre. Vale para as próximas '
    + 'sessões; a sessão aberta muda pelos seletores do cabeçalho.');
  novas.append(
    campo_de_selecao('config-effort', 'Effort', 'Abre com --effort só nesta sessão; não muda o que a conta guardou. '
      + 'O ultracode abre em xhigh com workflows dinâmicos em toda tarefa e precisa deles ligados no /config do Claude Code.',
    'effort'),
    campo_de_selecao('config-effort-subagentes', 'Effort dos subagentes', 'Vale para os subagentes e os agentes de '
      + 'workflow (CLAUDE_CODE_SUBAGENT_EFFORT), não para forks nem colegas de equipe.', 'effortSubagentes'),
    campo_de_selecao('config-modo', 'Modo', 'Abre com --permission-mode; o Auto só funciona quando a conta tem o modo '
      + 'auto liberado.', 'modo'),
    campo_de_selecao('config-remoto', 'Controle remoto', `Ligado, a sessão abre com --remote-control e aparece no app do `
      + `Claude (aba Code) e em ${APP_WEB}; o claude continua rodando aqui, o computador não suspende enquanto houver `
      + 'sessão com controle remoto, e uma sessão aberta usa o botão Remoto do cabeçalho.', 'remoto'),
  );

  const terminal = secao('config-terminal', 'Terminal', "O painel de terminal (Ctrl+') abre um shell na pasta da sessão; "
    + 'cada sessão tem os seus terminais.');
  const perfil = campo_de_selecao('config-terminal-perfil', 'Shell padrão', 'O "+" do painel abre este; os outros estão '
    + 'na seta ao lado.', null);
  perfil.querySelector('select').addEventListener('change', (ev) => gravar_texto(CHAVE_PERFIL, ev.target.value));
  terminal.appendChild(perfil);

  const repos = secao('config-repos', 'Repositórios', null);
  const texto = el('p', 'cfg-descricao');
  texto.id = 'config-repos-texto';
  repos.appendChild(texto);

  const versao = secao('config-versao', 'Versão', 'O UVO procura uma versão nova no site do fabricante ao abrir e a cada '
    + 'hora; atualizar fecha o programa e reabre as sessões abertas com --resume.');
  const areaVersao = el('div', 'cfg-versao');
  areaVersao.id = 'config-versao-conteudo';
  versao.appendChild(areaVersao);

  corpo.replaceChildren(vastel, contas, novas, terminal, repos, versao);
  pagina.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape' && !ev.defaultPrevented) {
      ev.preventDefault();
      fechar_configuracoes();
    }
  });
}

export function ao_fechar_configuracoes() {
  config_estado.renomeando = null;
}

// Na primeira abertura (o painel vem sob demanda): o botão que abre é ligado por quem liga a página.
export function instalar_configuracoes() {
  montar_pagina();
}

// Só para os testes.
export function esquecer_configuracoes() {
  esquecer_espera('removendo');
  esquecer_espera('saindo');
  config_estado.renomeando = null;
  config_estado.vastel = null;
  config_estado.detalhes = [];
  desenhoEmCurso = 0;
  preferenciasDesenhadas = -1;
}

