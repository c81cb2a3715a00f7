// Aprovação parcial das edições: a mudança de um Edit, MultiEdit ou Write partida em trechos por
// um diff de linhas, cada trecho com a sua marca; os desmarcados ficam com o texto antigo, e o
// claude roda a ferramenta com a entrada refeita (`updatedInput`). Parte da caixa de decisão.
import { el } from '../dom.js';
import { invocar } from '../../nucleo/nativo.js';
import { objeto } from '../../nucleo/valores.js';

export const LIMITE_DA_TABELA = 2000000;
export const LIMITE_DO_DIFF = 30;

export function linhas_com_limite(t, limite) {
  const linhas = String(t ?? '').replace(/\r?\n$/, '').split(/\r?\n/);
  if (linhas.length <= limite) return linhas;
  return [...linhas.slice(0, limite), `… mais ${linhas.length - limite} linhas`];
}

export function diff_de_dois_lados(velho, novo) {
  const d = el('div', 'decisao-codigo decisao-diff');
  for (const [t, sinal, classe] of [[velho, '-', 'sai'], [novo, '+', 'entra']]) {
    if (typeof t !== 'string' || t === '') continue;
    for (const l of linhas_com_limite(t, LIMITE_DO_DIFF)) d.appendChild(el('div', classe, `${sinal} ${l}`));
  }
  return d;
}

export function diff_de_linhas(velho, novo) {
  const a = String(velho ?? '').split('\n');
  const b = String(novo ?? '').split('\n');
  let ini = 0;
  while (ini < a.length && ini < b.length && a[ini] === b[ini]) ini++;
  let fim = 0;
  while (fim < a.length - ini && fim < b.length - ini && a[a.length - 1 - fim] === b[b.length - 1 - fim]) fim++;
  const ma = a.slice(ini, a.length - fim);
  const mb = b.slice(ini, b.length - fim);
  const u = ma.length;
  const d = mb.length;
  const passos = []; // ['=', linha] | ['-', linha] | ['+', linha]
  if (u * d <= LIMITE_DA_TABELA) {
    const larg = d + 1;
    const t = new Uint32Array((u + 1) * (d + 1));
    for (let i = u - 1; i >= 0; i--) {
      for (let j = d - 1; j >= 0; j--) {
        t[i * larg + j] = ma[i] === mb[j] ? t[(i + 1) * larg + j + 1] + 1 : Math.max(t[(i + 1) * larg + j], t[i * larg + j + 1]);
      }
    }
    let i = 0;
    let j = 0;
    while (i < u && j < d) {
      if (ma[i] === mb[j]) {
        passos.push(['=', ma[i]]);
        i++;
        j++;
      } else if (t[(i + 1) * larg + j] >= t[i * larg + j + 1]) {
        passos.push(['-', ma[i++]]);
      } else {
        passos.push(['+', mb[j++]]);
      }
    }
    while (i < u) passos.push(['-', ma[i++]]);
    while (j < d) passos.push(['+', mb[j++]]);
  } else {
    for (const l of ma) passos.push(['-', l]);
    for (const l of mb) passos.push(['+', l]);
  }
  const seg = [];
  const ultimo = () => seg[seg.length - 1];
  if (ini) seg.push({ igual: a.slice(0, ini) });
  let n = ini + 1;
  for (const [op, linha] of passos) {
    if (op === '=') {
      if (!ultimo() || !ultimo().igual) seg.push({ igual: [] });
      ultimo().igual.push(linha);
      n++;
    } else {
      if (!ultimo() || ultimo().igual) seg.push({ antes: [], depois: [], linha: n });
      if (op === '-') {
        ultimo().antes.push(linha);
        n++;
      } else ultimo().depois.push(linha);
    }
  }
  if (fim) {
    if (ultimo() && ultimo().igual) ultimo().igual.push(...a.slice(a.length - fim));
    else seg.push({ igual: a.slice(a.length - fim) });
  }
  return seg;
}

export function montar_texto(segmentos, manter) {
  const linhas = [];
  let k = 0;
  for (const s of segmentos) {
    if (s.igual) linhas.push(...s.igual);
    else linhas.push(...(manter(k++) ? s.depois : s.antes));
  }
  return linhas.join('\n');
}

const trechos_de = (segmentos) => segmentos.filter((s) => !s.igual);
const texto = (v) => (typeof v === 'string' ? v : '');

// As partes da edição e a função que refaz a entrada (null: nada muda, ou seja, tudo recusado).
export async function partes_da_edicao(ferramenta, entrada, pasta, ler = (c, p) => invocar('bytes_do_arquivo', { caminho: c, pasta: p || null })) {
  const e = objeto(entrada);
  if (ferramenta === 'Edit' && e.replace_all !== true) {
    const velho = texto(e.old_string);
    const partes = [{ segmentos: diff_de_linhas(velho, texto(e.new_string)), velho }];
    return {
      partes,
      refazer: (marcado) => {
        const novo = montar_texto(partes[0].segmentos, (k) => marcado(0, k));
        return novo === velho ? null : { ...e, new_string: novo };
      },
    };
  }
  if (ferramenta === 'MultiEdit' && Array.isArray(e.edits)) {
    const edicoes = e.edits.map(objeto);
    const partes = edicoes.map((x) => ({ segmentos: diff_de_linhas(texto(x.old_string), texto(x.new_string)), velho: texto(x.old_string) }));
    return {
      partes,
      refazer: (marcado) => {
        const edits = [];
        edicoes.forEach((x, p) => {
          const novo = montar_texto(partes[p].segmentos, (k) => marcado(p, k));
          if (novo !== partes[p].velho) edits.push({ ...x, new_string: novo });
        });
        return edits.length ? { ...e, edits } : null;
      },
    };
  }
  if (ferramenta === 'Write' && texto(e.file_path)) {
    let atual;
    try {
      atual = new TextDecoder('utf-8').decode(new Uint8Array(await ler(e.file_path, pasta))).replace(/\r\n/g, '\n');
    } catch {
      return null;
    }
    const partes = [{ segmentos: diff_de_linhas(atual, texto(e.content).replace(/\r\n/g, '\n')), velho: atual, noArquivo: true }];
    return {
      partes,
      refazer: (marcado) => {
        const novo = montar_texto(partes[0].segmentos, (k) => marcado(0, k));
        return novo === atual ? null : { ...e, content: novo };
      },
    };
  }
  return null;
}

export function total_de_trechos(partes) {
  return partes.reduce((n, p) => n + trechos_de(p.segmentos).length, 0);
}

export function lista_de_trechos(partes, caminho, ao_mudar) {
  const n = total_de_trechos(partes);
  const recusados = new Set(); // "p:k"
  const lista = el('div', 'trechos');
  lista.appendChild(el('p', 'decisao-texto', `${caminho} · ${n} trechos: desmarque o que não deve entrar.`));
  let numero = 0;
  partes.forEach((parte, p) => {
    trechos_de(parte.segmentos).forEach((h, k) => {
      numero++;
      const rotulo = el('label', 'trecho');
      const marca = el('input', 'trecho-marca');
      marca.type = 'checkbox';
      marca.checked = true;
      let t = `Trecho ${numero} de ${n}`;
      if (partes.length > 1) t += ` · edição ${p + 1}`;
      if (parte.noArquivo) t += ` · linha ${h.linha}`;
      rotulo.append(marca, el('span', 'trecho-texto', t));
      marca.addEventListener('change', () => {
        if (marca.checked) recusados.delete(`${p}:${k}`);
        else recusados.add(`${p}:${k}`);
        bloco.classList.toggle('recusado', !marca.checked);
        rotulo.classList.toggle('recusado', !marca.checked);
        ao_mudar?.();
      });
      const bloco = diff_de_dois_lados(h.antes.join('\n'), h.depois.join('\n'));
      lista.append(rotulo, bloco);
    });
  });
  return {
    elemento: lista,
    marcado: (p, k) => !recusados.has(`${p}:${k}`),
    contagem: () => ({ marcados: n - recusados.size, total: n }),
  };
}

// A lista da caixa de decisão, só quando a edição tem ao menos 2 trechos.
export async function trechos_da_edicao(s, d, ao_mudar) {
  const edicao = await partes_da_edicao(d.ferramenta, d.entrada, s.cwd);
  if (!edicao || total_de_trechos(edicao.partes) < 2) return null;
  const e = objeto(d.entrada);
  const lista = lista_de_trechos(edicao.partes, texto(e.file_path), ao_mudar);
  return { ...lista, refazer: () => edicao.refazer(lista.marcado) };
}
