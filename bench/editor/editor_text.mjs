// editor_text.mjs - the editor benchmarks' disclaimers and quantiles.

// disclaimer - an HTML disclaimer of about bytes; above 1 MB mostly a data: image.
export function disclaimer(bytes) {
  const line = '<p style="font-family:Verdana">Example Trading Ltd. &middot; {Full name} &middot; {Telephone}</p>\n';
  let text = '';
  if (bytes > 1024 * 1024) {
    const data = Buffer.alloc(Math.floor((bytes - 4096) * 3 / 4), 7).toString('base64');
    text += `<img src="data:image/png;base64,${data}">\n`;
  }
  while (text.length < bytes - 64) text += line;
  return text + '<p>{MESSAGE BODY}</p>\n';
}

export const quantile = (values, q) => values.slice().sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(q * values.length))];
