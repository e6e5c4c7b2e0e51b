#!/usr/bin/env python3
# long-functions.py [LIMIT] [DIR]: lists the function bodies in DIR (src by
# default) longer than LIMIT lines (120 by default), longest first, and their
# number. A body is counted from the first line of its declaration to its
# closing brace; a function opens at a "{" outside any other function (the
# bodies of namespaces, classes and structs are entered, not counted), and
# lambdas count with the function that holds them. Comments, strings and
# character literals are skipped when braces are matched.
import re,sys,os
LIMIT=int(sys.argv[1]) if len(sys.argv)>1 else 120
ROOT=sys.argv[2] if len(sys.argv)>2 else 'src'
def strip(text):
    out=[];i=0;n=len(text)
    while i<n:
        c=text[i]
        if text.startswith('//',i):
            j=text.find('\n',i); i=n if j<0 else j; continue
        if text.startswith('/*',i):
            j=text.find('*/',i+2); seg=text[i:j+2]; out.append('\n'*seg.count('\n')); i=j+2; continue
        m=re.match(r'R"([^(]*)\(',text[i:i+40])
        if m and (i==0 or not (text[i-1].isalnum() or text[i-1]=='_')):
            end=text.find(')'+m.group(1)+'"',i); seg=text[i:end+len(m.group(1))+2]; out.append('""'+'\n'*seg.count('\n')); i=end+len(m.group(1))+2; continue
        if c=='"' or (c=="'" and not (i>0 and text[i-1].isalnum())):
            j=i+1
            while j<n and text[j]!=c:
                j+= 2 if text[j]=='\\' else 1
            out.append(c+c); i=j+1; continue
        out.append(c); i+=1
    return ''.join(out)
res=[]
for root,_,files in os.walk(ROOT):
    for f in files:
        if not f.endswith(('.cc','.h')): continue
        p=os.path.join(root,f); t=strip(open(p,encoding='utf-8',errors='replace').read())
        lines=t.split('\n'); stack=[]  # entries: (kind,startline)
        for ln,line in enumerate(lines,1):
            for ch in line:
                if ch=='{':
                    head=line.strip()
                    in_fn=any(k=='fn' for k,_ in stack)
                    if in_fn: stack.append(('blk',ln))
                    elif re.match(r'^(namespace|extern|class|struct|union|enum)\b|.*\b(class|struct|namespace)\s+\w*\s*(final\s*)?(:[^{]*)?\{$',head) or head.startswith(('template <','template<')) and ('class ' in head or 'struct ' in head) and '(' not in head:
                        stack.append(('scope',ln))
                    elif '(' in ''.join(lines[max(0,ln-6):ln]) :
                        # find header start: walk back to a blank/;/}/{ line
                        s=ln
                        while s>1 and not re.search(r'[;{}]\s*$|^\s*$|^\s*(public|private|protected):',lines[s-2]) : s-=1
                        stack.append(('fn',s))
                    else: stack.append(('scope',ln))
                elif ch=='}':
                    if not stack: continue
                    k,s=stack.pop()
                    if k=='fn' and not any(kk=='fn' for kk,_ in stack):
                        length=ln-s+1
                        if length>LIMIT: res.append((length,p,s))
for length,p,s in sorted(res,reverse=True): print(f"{length:5d} {p}:{s}")
print("total",len(res))
