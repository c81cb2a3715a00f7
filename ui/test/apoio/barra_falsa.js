// A barra de confirmação sem página: um documento mínimo em que só os elementos dela existem. O
// teste lê o que a pessoa veria: cada vez que a barra apareceu (o texto e o botão do sim, ou null
// num aviso) e as contas do seletor da conta de destino.
export function barra_falsa() {
  const mostradas = [];
  const criar = (id) => ({ id, hidden: true, textContent: '', value: '', filhos: [],
    replaceChildren(...filhos) {
      this.filhos = filhos;
      this.value = filhos[0]?.value ?? '';
      this.textContent = filhos.map((f) => (typeof f === 'string' ? f : f.textContent ?? '')).join('');
    },
    focus() {} });
  const els = Object.fromEntries(['confirmar-texto', 'confirmar-conta', 'confirmar-sim', 'confirmar-nao']
    .map((id) => [id, criar(id)]));
  let escondida = true;
  els.confirmar = {
    id: 'confirmar',
    get hidden() {
      return escondida;
    },
    set hidden(v) {
      if (escondida && !v) {
        const sim = els['confirmar-sim'];
        mostradas.push({ texto: els['confirmar-texto'].textContent, sim: sim.hidden ? null : sim.textContent });
      }
      escondida = !!v;
    },
  };
  globalThis.document = {
    getElementById: (id) => els[id] ?? null,
    createElement: (tag) => ({ tag, value: '', textContent: '' }),
    querySelector: () => null,
    activeElement: null,
  };
  return {
    mostradas,
    aberta: () => !escondida,
    contas: () => (els['confirmar-conta'].hidden ? [] : els['confirmar-conta'].filhos.map((o) => o.value)),
    tirar: () => delete globalThis.document,
  };
}
