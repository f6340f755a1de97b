// Heights of display names as the grid's name cell wraps them, measured off the grid: each name once,
// in one box styled as a drawn name cell and as wide as its text, laid out in one pass. A name's
// height stays known until the cell's width or text style changes.

// What decides how a cell's text wraps and how tall its lines are.
const TEXT_STYLE = [
  'font-family',
  'font-size',
  'font-weight',
  'font-style',
  'font-stretch',
  'font-variant',
  'font-feature-settings',
  'font-kerning',
  'line-height',
  'letter-spacing',
  'word-spacing',
  'word-break',
  'overflow-wrap',
  'white-space',
  'text-transform',
  'text-rendering',
  'line-break',
  'hyphens',
  '-webkit-hyphens',
] as const;

// Out of sight and out of the page's layout; its lines still wrap at the width set.
const BOX_STYLE = 'position:absolute;left:0;top:0;height:0;overflow:hidden;visibility:hidden;contain:strict;pointer-events:none;';

let box: HTMLDivElement | null = null;
let style = '';
const heights = new Map<string, number>();

function measuringBox(): HTMLDivElement {
  if (box && box.isConnected) return box;
  box = document.createElement('div');
  box.setAttribute('aria-hidden', 'true');
  box.style.cssText = BOX_STYLE + style;
  document.body.append(box);
  heights.clear();
  return box;
}

// Takes the text style and content width of a drawn name cell. Answers whether they changed, in which
// case every name is measured again.
export function followCell(cell: HTMLElement): boolean {
  const computed = getComputedStyle(cell);
  const width = cell.clientWidth - parseFloat(computed.paddingLeft || '0') - parseFloat(computed.paddingRight || '0');
  if (!(width > 0)) return false;
  const declarations = TEXT_STYLE.map((name) => `${name}:${computed.getPropertyValue(name)}`);
  declarations.push(`width:${width}px`);
  const next = declarations.join(';');
  if (next === style && box?.isConnected) return false;
  style = next;
  measuringBox().style.cssText = BOX_STYLE + style;
  heights.clear();
  return true;
}

// The wrapped height of each name, in order; 0 until a drawn cell has given the style.
export function nameHeights(names: readonly string[]): number[] {
  if (style === '') return names.map(() => 0);
  const target = measuringBox();
  const missing: string[] = [];
  const seen = new Set<string>();
  for (const name of names) {
    if (heights.has(name) || seen.has(name)) continue;
    seen.add(name);
    missing.push(name);
  }
  if (missing.length > 0) {
    const items = missing.map((name) => {
      const item = document.createElement('div');
      item.textContent = name;
      return item;
    });
    target.append(...items);
    // One layout for all of them; the reads after the first find it done.
    items.forEach((item, i) => heights.set(missing[i]!, item.getBoundingClientRect().height));
    target.textContent = '';
  }
  return names.map((name) => heights.get(name)!);
}

// Lets go of every measured name and the box (Start over, a new document).
export function forgetNames(): void {
  heights.clear();
  style = '';
  box?.remove();
  box = null;
}
