// Example jobs offered by the editor. The ZPL lives in samples/*.zpl, where the program's own
// tests render every sample and read its symbols back.
import barcodes from './samples/barcodes.zpl?raw'
import productTag from './samples/product-tag.zpl?raw'
import shipping from './samples/shipping.zpl?raw'
import storedFormat from './samples/stored-format.zpl?raw'

export const samples = [
  { name: 'Shipping label (4×6)', zpl: shipping },
  { name: 'Barcodes', zpl: barcodes },
  { name: 'Product tag (2×1)', zpl: productTag },
  { name: 'Stored format (^DF / ^XF)', zpl: storedFormat },
]

export const placeholder = '^XA\n^FO50,50^A0N,40,40^FDHello^FS\n^XZ'
