// Example jobs offered by the editor.

export const samples = [
  {
    name: 'Shipping label (4×6)',
    zpl: `^XA
^CI28
^PW812
^LL1218
^FX Sender
^CF0,28
^FO40,40^FDNorthgate Supplies Ltd.^FS
^CFA,20
^FO40,78^FD14 Harbour Road^FS
^FO40,104^FDBristol BS1 5TY^FS
^FO40,130^FDUnited Kingdom^FS
^FX Logo: stacked boxes, the middle one reversed
^FO620,34^GB150,40,40^FS
^FO620,64^GB150,40,40^FS
^FO650,74^FR^GB90,20,20^FS
^FO620,112^GB150,12,12^FS
^FO40,170^GB732,3,3^FS
^FX Recipient
^CF0,30
^FO40,200^FDShip to:^FS
^CF0,46
^FO40,244^FDMarta Kowalczyk^FS
^CFB,26
^FO40,302^FD77 Lindenweg, Unit 4^FS
^FO40,338^FDAmsterdam 1012 AB^FS
^FO40,374^FDNetherlands^FS
^FX Permit box
^FO560,206^GB212,120,3^FS
^CFA,18
^FO580,224^FDPERMIT^FS
^FO580,252^FDNo. 4471^FS
^FO580,280^FDPAID^FS
^FO40,430^GB732,3,3^FS
^FX Tracking bar code
^BY4,3,200
^FO80,470^BCN,200,Y,N,N^FD1Z999AA10123456784^FS
^FO40,760^GB732,3,3^FS
^FX Reference boxes
^CF0,24
^FO40,790^GB360,150,3^FS
^FO60,808^FDOrder^FS
^CF0,40
^FO60,850^FD#508-2217^FS
^CF0,24
^FO412,790^GB360,150,3^FS
^FO432,808^FDWeight^FS
^CF0,40
^FO432,850^FD2.4 kg^FS
^FX Destination code
^CF0,190
^FO60,990^FDAMS-04^FS
^XZ
`,
  },
  {
    name: 'Barcodes',
    zpl: `^XA
^CF0,30
^FO40,30^FDCode 128^FS
^BY3,3,110
^FO40,70^BCN,110,Y,N,N^FDOST-2024-0042^FS
^FO40,260^FDQR Code^FS
^FO40,300^BQN,2,7^FDMA,https://example.invalid/ostrelle^FS
^FO440,260^FDData Matrix^FS
^FO440,310^BXN,9,200^FDOSTRELLE-DM-0001^FS
^FO40,620^FDPDF417^FS
^BY2,3
^FO40,660^B7N,6,4,,,N^FDOstrelle renders this PDF417 symbol locally.^FS
^XZ
`,
  },
  {
    name: 'Product tag (2×1)',
    zpl: `^XA
^PW406
^LL203
^CF0,30
^FO20,16^FDTrail Mug 350 ml^FS
^CFA,18
^FO20,54^FDSKU 40-1187-GR^FS
^BY2,3,60
^FO20,84^BCN,60,N,N,N^FD401187^FS
^FO262,90^GB124,84,3^FS
^CF0,44
^FO276,112^FD12.90^FS
^XZ
`,
  },
  {
    name: 'Stored format (^DF / ^XF)',
    zpl: `^XA
^DFR:BINTAG.ZPL^FS
^CF0,40
^FO30,30^FDBin^FS
^FO30,80^GB560,3,3^FS
^FO30,110^A0N,70,70^FN1^FS
^BY3,3,120
^FO30,210^BCN,120,Y,N,N^FN2^FS
^XZ
^XA
^XFR:BINTAG.ZPL
^FN1^FDAisle 7 / Shelf C^FS
^FN2^FD07C-0311^FS
^XZ
`,
  },
]

export const placeholder = '^XA\n^FO50,50^A0N,40,40^FDHello^FS\n^XZ'
