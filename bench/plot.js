'use strict';
// A tiny line-chart writer: log-log axes, one polyline per series, a legend below, SVG out.

const WIDTH = 640;
const HEIGHT = 400; // of the chart; the legend adds its lines below
const LEGEND_LINE = 16;
const MARGIN = { left: 70, right: 20, top: 40, bottom: 50 };
const COLOURS = ['#1f77b4', '#d62728', '#2ca02c', '#9467bd', '#ff7f0e'];

const escape = (text) => String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;');

function decadeRange(values) {
  const low = Math.floor(Math.log10(Math.min(...values)));
  const high = Math.ceil(Math.log10(Math.max(...values)));
  return [low, high === low ? high + 1 : high];
}

function logScale([low, high], from, to) {
  return (value) => from + ((Math.log10(value) - low) / (high - low)) * (to - from);
}

function tickLabel(exponent) {
  const value = 10 ** exponent;
  return value >= 1 ? value.toLocaleString('en-US') : value.toPrecision(1);
}

function axes(xs, ys, xRange, yRange, labels) {
  const parts = [];
  for (let e = xRange[0]; e <= xRange[1]; e += 1) {
    const x = xs(10 ** e);
    parts.push(`<line x1="${x}" y1="${MARGIN.top}" x2="${x}" y2="${HEIGHT - MARGIN.bottom}" stroke="#ddd"/>`);
    parts.push(`<text x="${x}" y="${HEIGHT - MARGIN.bottom + 16}" text-anchor="middle">${tickLabel(e)}</text>`);
  }
  for (let e = yRange[0]; e <= yRange[1]; e += 1) {
    const y = ys(10 ** e);
    parts.push(`<line x1="${MARGIN.left}" y1="${y}" x2="${WIDTH - MARGIN.right}" y2="${y}" stroke="#ddd"/>`);
    parts.push(`<text x="${MARGIN.left - 6}" y="${y + 4}" text-anchor="end">${tickLabel(e)}</text>`);
  }
  parts.push(`<text x="${WIDTH / 2}" y="${HEIGHT - 12}" text-anchor="middle">${escape(labels.x)}</text>`);
  parts.push(`<text transform="translate(16 ${HEIGHT / 2}) rotate(-90)" text-anchor="middle">${escape(labels.y)}</text>`);
  parts.push(`<text x="${WIDTH / 2}" y="22" text-anchor="middle" font-weight="bold">${escape(labels.title)}</text>`);
  return parts;
}

function seriesLines(series, xs, ys) {
  return series.flatMap(({ points }, index) => {
    const colour = COLOURS[index % COLOURS.length];
    const path = points.map(([x, y]) => `${xs(x).toFixed(1)},${ys(y).toFixed(1)}`).join(' ');
    return [
      `<polyline fill="none" stroke="${colour}" stroke-width="2" points="${path}"/>`,
      ...points.map(([x, y]) => `<circle cx="${xs(x).toFixed(1)}" cy="${ys(y).toFixed(1)}" r="2.5" fill="${colour}"/>`),
    ];
  });
}

// Below the chart, where it can hide no point.
function legend(series) {
  return series.flatMap(({ name }, index) => {
    const colour = COLOURS[index % COLOURS.length];
    const y = HEIGHT + 4 + index * LEGEND_LINE;
    return [
      `<line x1="${MARGIN.left + 10}" y1="${y}" x2="${MARGIN.left + 30}" y2="${y}" stroke="${colour}" stroke-width="2"/>`,
      `<text x="${MARGIN.left + 36}" y="${y + 4}">${escape(name)}</text>`,
    ];
  });
}

// series: [{ name, points: [[x, y], ...] }]; labels: { title, x, y }
function logLogChart(series, labels) {
  const points = series.flatMap((s) => s.points);
  const xRange = decadeRange(points.map(([x]) => x));
  const yRange = decadeRange(points.map(([, y]) => y));
  const xs = logScale(xRange, MARGIN.left, WIDTH - MARGIN.right);
  const ys = logScale(yRange, HEIGHT - MARGIN.bottom, MARGIN.top);
  const height = HEIGHT + LEGEND_LINE * series.length;
  return [
    `<svg xmlns="http://www.w3.org/2000/svg" width="${WIDTH}" height="${height}" font-family="sans-serif" font-size="11">`,
    `<rect width="${WIDTH}" height="${height}" fill="white"/>`,
    ...axes(xs, ys, xRange, yRange, labels),
    ...seriesLines(series, xs, ys),
    ...legend(series),
    '</svg>',
    '',
  ].join('\n');
}

module.exports = { logLogChart };
