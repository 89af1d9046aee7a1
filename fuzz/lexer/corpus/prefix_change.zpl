^XA^CC+
+FO10,10+FDcaret changed+FS+CCt^XZ
~CT#
#XA#FO1,1#FDtilde#FS#XZ
^XA^CD;^FO10,10;^A0N;30;30^FDdelim^FS^XZ