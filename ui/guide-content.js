// Fixed content of the Guida tab: the questions and answers, and the embedded Italian user
// manual. Nothing here is loaded, stored or sent; it is compiled into the page.

/** Addresses named in the manual. */
export const PRODUCT_SITE_URL = 'https://tamsel.app';
export const MAKER_SITE_URL = 'https://velmora.org';
export const FEEDBACK_EMAIL = 'feedback@tamsel.app';

function entry(category, title, description, prompt) {
    const record = { category, title, description };
    if (prompt !== undefined) record.prompt = prompt;
    return Object.freeze(record);
}

/** The guide's questions, in display order. */
export const FAQ_ENTRIES = Object.freeze([
    entry(
        'Primi passi',
        'Come inizio a usare Tamsel Knowledge?',
        'Installa un modello dal gestore, attendi che risulti pronto e prova una domanda. Per interrogare i documenti dovrai prima collegare una Knowledge.',
        'Spiegami brevemente come puoi aiutarmi a lavorare con i miei documenti.',
    ),
    entry(
        'Knowledge',
        'Come faccio domande sui miei documenti?',
        'Collega una cartella e seleziona una fonte con @ o con + Fonte. Il nome deve corrispondere a una fonte realmente presente nella tua Knowledge.',
        '/source Quali sono i punti principali dei documenti selezionati?',
    ),
    entry(
        'Knowledge',
        'Come evito risposte su dati assenti?',
        'Seleziona la fonte documentale e usa /strict. Verifica che una data o un importo non presente venga dichiarato non determinabile.',
        '/strict Qual è la data di scadenza indicata nei documenti? Se non è presente, dichiaralo esplicitamente.',
    ),
    entry(
        'Fonti',
        "Come verifico la provenienza di un'informazione?",
        "Seleziona una fonte e usa /source. Apri poi l'Inspector per controllare gli estratti disponibili.",
        "/source Da quale passaggio del documento risulta l'importo indicato?",
    ),
    entry(
        'Comandi',
        'Come confronto due documenti?',
        'Prepara due documenti con dati confrontabili, seleziona la Knowledge e verifica nomi, cifre e provenienza.',
        '/confronta Confronta i budget dei progetti presenti nelle fonti selezionate. #tabella',
    ),
    entry(
        'Comandi',
        "Come verifico un'affermazione?",
        'Con /verifica puoi chiedere di distinguere le evidenze disponibili da ciò che non risulta determinabile.',
        '/verifica I documenti confermano che il progetto è stato completato entro la scadenza?',
    ),
    entry(
        'Documenti',
        'Quali formati posso collegare?',
        "Puoi collegare TXT, Markdown, DOCX, PDF, CSV e file Excel (.xlsx). L’AI lavora sul testo estratto e indicizzato, non sull’aspetto visivo dell'originale.",
    ),
    entry(
        'Knowledge',
        'Ho modificato un documento. Cosa faccio?',
        "Usa Aggiorna sulla fonte Knowledge per ricostruire l'indice. Non dare per scontato l'aggiornamento immediato dei file.",
    ),
    entry(
        'Modelli',
        'Cosa faccio se il modello risulta offline?',
        "Apri Gestisci modelli, controlla installazione e stato del runtime. Non eliminare manualmente i GGUF o i dati dell'applicazione.",
    ),
    entry(
        'Privacy',
        'I miei documenti vengono inviati a un\'AI cloud?',
        'La normale generazione usa il modello locale. Il download iniziale richiede Internet. Evita comunque di presumere un\'assenza assoluta di comunicazioni di rete.',
    ),
    entry(
        'Tester Beta',
        'Come segnalo una risposta sbagliata?',
        "Riporta versione dell'app, modello selezionato, fonte, domanda, risposta ottenuta e risultato atteso. Non condividere dati riservati.",
    ),
]);

/** The manual's sections, in order: anchor, title and body markup. */
export const MANUAL_SECTIONS = Object.freeze([
    {
        id: 'manuale-guida-per-i-primi-tester',
        title: 'Guida per i primi tester',
        body: `
<table>
  <tbody>
    <tr><th scope="row">Versione software di riferimento</th><td>0.9.9-beta.5</td></tr>
    <tr><th scope="row">Edizione della guida</th><td>1.0 Beta · 12 ottobre 2026</td></tr>
    <tr><th scope="row">Oggetto</th><td>utilizzo, prove guidate e raccolta feedback</td></tr>
  </tbody>
</table>
<p>Questo manuale accompagna i primi tester di Tamsel Knowledge: spiega come installare un modello locale,
collegare i documenti, fare domande verificabili e segnalare i problemi incontrati. Le sezioni si possono
leggere in ordine oppure raggiungere dall'indice in cima al manuale.</p>`,
    },
    {
        id: 'manuale-benvenuto',
        title: 'Benvenuto',
        body: `
<p>Grazie per aver accettato di provare Tamsel Knowledge. Il tuo tempo e le tue segnalazioni sono la parte più
preziosa di questa Beta: ogni problema descritto con cura ci aiuta a rendere l'applicazione più affidabile.</p>
<p>Tamsel Knowledge è un'applicazione desktop per lavorare con i documenti che hai sul computer insieme a un modello
linguistico che gira sul computer stesso. Per la normale generazione delle risposte non usa servizi di modelli in
cloud: le domande, gli estratti dei documenti e le risposte restano sulla tua macchina.</p>
<p><strong>Attenzione:</strong> questa è una versione Beta. Può contenere difetti, comportamenti incompleti e
cambiamenti rispetto alle versioni future. Non usarla come unico strumento per lavori importanti.</p>
<h3>Principi di progetto</h3>
<ol>
  <li><strong>Knowledge locale:</strong> i documenti restano nelle cartelle che scegli; l'applicazione li legge e
  ne costruisce un indice sul computer.</li>
  <li><strong>Modello locale:</strong> le risposte sono generate da un modello eseguito sul computer tramite
  <code>llama-server</code>.</li>
  <li><strong>Nessun account:</strong> non serve registrarsi né accedere per usare l'applicazione.</li>
  <li><strong>Nessun servizio di modelli in cloud:</strong> la normale generazione non passa da API di terze
  parti.</li>
  <li><strong>Internet solo per i modelli:</strong> la connessione serve per scaricare i file dei modelli dal
  catalogo.</li>
  <li><strong>Privacy come obiettivo di progetto:</strong> le scelte tecniche cercano di ridurre al minimo ciò che
  esce dal computer.</li>
</ol>
<p>Elaborazione locale non significa assenza totale di traffico di rete: il download dei modelli usa Internet e i
collegamenti che apri dalle risposte o dal manuale vengono aperti nel browser. Per le prove usa materiale
sintetico, pubblico o comunque non sensibile.</p>`,
    },
    {
        id: 'manuale-1-cosa-puoi-provare',
        title: '1. Cosa puoi provare',
        body: `
<p>In questa Beta puoi provare:</p>
<ol>
  <li>l'avvio dell'applicazione e il collegamento al runtime del modello locale;</li>
  <li>l'installazione e l'uso dei modelli del catalogo;</li>
  <li>le conversazioni con il modello locale;</li>
  <li>la disposizione dei messaggi: i tuoi a destra, le risposte a sinistra;</li>
  <li>il collegamento di cartelle Knowledge e il loro aggiornamento;</li>
  <li>le domande rivolte a una singola fonte o a tutte le fonti attive;</li>
  <li>la consultazione degli estratti nell'Inspector e nel visualizzatore dei documenti;</li>
  <li>le direttive <code>/strict</code>, <code>/source</code>, <code>/confronta</code>, <code>/verifica</code>,
  <code>#tabella</code> e <code>#json</code>;</li>
  <li>i documenti Word (DOCX) oltre ai file TXT e Markdown;</li>
  <li>la cache locale del testo estratto dai DOCX;</li>
  <li>la cronologia delle conversazioni con esportazione e importazione in JSON;</li>
  <li>il pannello Guida, con le domande frequenti e gli esempi da inserire nella chat;</li>
  <li>la gestione degli errori del runtime, il cambio di modello e il ritorno al modello precedente quando
  l'attivazione non riesce.</li>
</ol>`,
    },
    {
        id: 'manuale-2-primo-avvio-e-modelli-locali',
        title: '2. Primo avvio e modelli locali',
        body: `
<h3>Procedura di avvio</h3>
<ol>
  <li>Apri il menu dei modelli in alto e scegli <strong>Gestisci modelli</strong>.</li>
  <li>Avvia il download del modello che preferisci: il file viene scaricato una sola volta.</li>
  <li>Attendi il controllo di integrità: l'applicazione verifica l'impronta SHA-256 del file scaricato.</li>
  <li>Attiva il modello e attendi che il runtime risulti <strong>pronto e collegato</strong>.</li>
  <li>Controlla nell'Inspector, alla voce Modalità, lo stato del modello e del motore.</li>
  <li>Fai una domanda generale, per esempio «Presentati in due frasi», per verificare che la chat risponda.</li>
</ol>
<h3>Modelli del catalogo</h3>
<table>
  <thead><tr><th>Modello</th><th>Formato</th><th>Indicazione</th></tr></thead>
  <tbody>
    <tr><td>Qwen3 4B Instruct 2507</td><td>GGUF Q4_K_M</td><td>Alternativa iniziale relativamente leggera</td></tr>
    <tr><td>Qwen3.5 4B</td><td>GGUF Q4_K_M</td><td>Opzione da 4B parametri</td></tr>
    <tr><td>Qwen3.5 9B</td><td>GGUF Q4_K_M</td><td>Opzione da 9B parametri, più impegnativa per l'hardware</td></tr>
  </tbody>
</table>
<p>I file dei modelli non sono inclusi nell'applicazione: si scaricano separatamente dal gestore, occupano alcuni
gigabyte e richiedono spazio libero sul disco.</p>
<h3>Cambiare modello</h3>
<ol>
  <li>Attendi che l'eventuale risposta in corso sia conclusa o interrompila.</li>
  <li>Apri il menu dei modelli in alto.</li>
  <li>Scegli un modello già installato; se non lo è, si apre il gestore per installarlo.</li>
  <li>Attendi che il nuovo modello venga caricato e verificato.</li>
  <li>Controlla il messaggio di conferma: se l'attivazione non riesce, l'applicazione prova a tornare al modello
  precedente e te lo segnala.</li>
</ol>
<h3>Se il modello non risponde</h3>
<ul>
  <li><strong>Offline:</strong> apri Gestisci modelli, controlla che il modello sia installato e riattivalo.</li>
  <li><strong>In caricamento:</strong> attendi qualche istante; i modelli più grandi richiedono più tempo.</li>
  <li><strong>Non verificato:</strong> riattiva il modello da Gestisci modelli, in modo che l'applicazione possa
  riconoscere il runtime che ha avviato.</li>
</ul>
<p>Non eliminare a mano i file dei modelli, le cache o i dati dell'applicazione, e non avviare un secondo
<code>llama-server</code> sulla porta gestita dall'applicazione (18080): il runtime non verrebbe riconosciuto.</p>`,
    },
    {
        id: 'manuale-3-creare-una-knowledge',
        title: '3. Creare una Knowledge',
        body: `
<p>Una Knowledge è un insieme di cartelle locali collegate all'applicazione. I file restano dove sono:
l'applicazione li legge, ne estrae il testo e costruisce un indice per la ricerca.</p>
<h3>Collegare una cartella</h3>
<ol>
  <li>Nella barra laterale individua la sezione <strong>Conoscenza</strong>.</li>
  <li>Premi <strong>+ Aggiungi</strong>.</li>
  <li>Scrivi un nome riconoscibile, per esempio «Contratti 2024»: diventerà anche il nome della fonte da
  richiamare con <code>@</code>.</li>
  <li>Premi <strong>Scegli…</strong> e seleziona la cartella.</li>
  <li>Scegli l'ambito: con le sottocartelle incluse oppure solo il livello corrente.</li>
  <li>Conferma con <strong>Aggiungi cartella</strong> e attendi la fine dell'indicizzazione.</li>
</ol>
<p>Le modifiche ai file non vengono rilevate in tempo reale: dopo aver aggiunto, cambiato o rimosso documenti usa
<strong>Aggiorna</strong> sulla fonte.</p>`,
    },
    {
        id: 'manuale-4-formati-documentali',
        title: '4. Formati documentali',
        body: `
<table>
  <thead><tr><th>Estensione</th><th>Stato in questa Beta</th></tr></thead>
  <tbody>
    <tr><td>.txt</td><td>Disponibile</td></tr>
    <tr><td>.md</td><td>Disponibile</td></tr>
    <tr><td>.markdown</td><td>Disponibile</td></tr>
    <tr><td>.docx</td><td>Disponibile</td></tr>
    <tr><td>.pdf</td><td>Non disponibile nella Beta</td></tr>
    <tr><td>.xls</td><td>Non disponibile nella Beta</td></tr>
    <tr><td>.xlsx</td><td>Non disponibile nella Beta</td></tr>
  </tbody>
</table>
<h3>Documenti DOCX</h3>
<p>Il testo dei file DOCX viene estratto e conservato in una cache locale, accompagnata da un registro
persistente. Per questo il testo di un documento può restare consultabile anche dopo che il file originale è stato
spostato o eliminato. La cache non è un backup: contiene solo il testo, senza formattazione, immagini o grafici.</p>
<p>I file PDF ed Excel non sono fonti Knowledge in questa Beta: anche se presenti nella cartella, non vengono usati
per rispondere.</p>`,
    },
    {
        id: 'manuale-5-fare-domande-sui-documenti',
        title: '5. Fare domande sui documenti',
        body: `
<p>Una domanda generale non interroga necessariamente la Knowledge: per usare i documenti indica le fonti nel
messaggio.</p>
<h3>Tutte le fonti attive</h3>
<p>Scrivi <code>@Archivio_Locale</code>, oppure premi il pulsante <strong>@ Archivio Locale</strong> nella barra
laterale:</p>
<pre><code>@Archivio_Locale Quali scadenze compaiono nei contratti?</code></pre>
<h3>Una sola fonte</h3>
<p>Premi <strong>+ Fonte</strong> o scrivi <code>@</code> e scegli la fonte dall'elenco dei suggerimenti:</p>
<pre><code>@Contratti_2024 Chi sono le parti del contratto di fornitura?</code></pre>
<p>Gli esempi della Guida vengono inseriti nel campo di scrittura senza essere inviati, dopo l'eventuale testo già
presente: puoi completarli o correggerli prima di premere invio.</p>
<h3>Domande più precise</h3>
<ul>
  <li>nomina la fonte con <code>@</code> invece di affidarti a una domanda generica;</li>
  <li>indica il documento, la persona, il periodo o la cifra che ti interessa;</li>
  <li>chiedi una cosa alla volta e usa i termini presenti nei documenti;</li>
  <li>aggiungi <code>/source</code> quando ti serve sapere da dove proviene l'informazione.</li>
</ul>
<p>La ricerca individua gli estratti più pertinenti e li passa al modello: non legge ogni file per intero. Una
risposta può quindi ignorare passaggi che la ricerca non ha trovato.</p>`,
    },
    {
        id: 'manuale-6-comandi-utili',
        title: '6. Comandi utili',
        body: `
<h3>/strict</h3>
<p>Vincola l'interpretazione alle fonti disponibili e chiede di dichiarare ciò che non è determinabile.</p>
<pre><code>@Archivio_Locale /strict Qual è l'importo totale indicato nel preventivo?</code></pre>
<h3>/source</h3>
<p>Richiede la provenienza delle informazioni usate nella risposta.</p>
<pre><code>@Archivio_Locale /source Quando è stato firmato l'accordo?</code></pre>
<h3>/confronta</h3>
<p>Chiede un confronto analitico tra documenti.</p>
<pre><code>@Archivio_Locale /confronta Confronta le condizioni di pagamento dei due contratti.</code></pre>
<h3>/verifica</h3>
<p>Chiede se un'affermazione è supportata dalle fonti.</p>
<pre><code>@Archivio_Locale /verifica Il progetto è stato consegnato entro marzo?</code></pre>
<h3>#tabella</h3>
<p>Richiede la risposta in formato tabellare.</p>
<pre><code>@Archivio_Locale Elenca fornitori e importi. #tabella</code></pre>
<h3>#json</h3>
<p>Richiede una risposta JSON strutturata.</p>
<pre><code>@Archivio_Locale Estrai nome, data e importo di ogni fattura. #json</code></pre>
<p>I comandi orientano la ricerca e la forma della risposta, ma non garantiscono né risultati sempre identici né
la correttezza del contenuto: controlla sempre le fonti.</p>`,
    },
    {
        id: 'manuale-7-fonti-e-inspector',
        title: '7. Fonti e Inspector',
        body: `
<h3>Controllare una risposta importante</h3>
<ol>
  <li>Seleziona la fonte con <code>@</code>.</li>
  <li>Aggiungi <code>/source</code> alla domanda.</li>
  <li>Apri la scheda <strong>Inspector</strong> del pannello laterale.</li>
  <li>Leggi gli estratti e l'ultima fonte citata.</li>
  <li>Apri il documento con <strong>Apri fonte originale</strong>.</li>
  <li>Confronta il passaggio evidenziato con il file originale.</li>
</ol>
<p>Una citazione mostra da dove proviene un estratto, ma non dimostra che l'intera risposta sia corretta.</p>
<h3>Inspector, Guida e visualizzatore</h3>
<p>Il pannello laterale ha due schede: <strong>Inspector</strong>, con il contesto della risposta, le fonti
attive, l'ultima fonte e i comandi, e <strong>Guida</strong>, con le domande frequenti e questo manuale. Quando
apri un documento, il visualizzatore occupa tutto il pannello; il pulsante «Torna all'Inspector» riporta alla
scheda che era selezionata. Nelle finestre strette il pannello si apre di lato, sopra la conversazione.</p>`,
    },
    {
        id: 'manuale-8-aggiornare-e-gestire-le-fonti',
        title: '8. Aggiornare e gestire le fonti',
        body: `
<ul>
  <li><strong>Aggiorna:</strong> rilegge la cartella e ricostruisce l'indice della fonte.</li>
  <li><strong>Attiva / Disattiva:</strong> include o esclude la fonte dalle ricerche senza scollegarla.</li>
  <li><strong>Rimuovi:</strong> scollega la cartella dall'applicazione; i file sul disco non vengono cancellati.</li>
</ul>
<p>Ricorda che la cache del testo DOCX non è un backup: conserva copie dei tuoi documenti originali altrove.</p>`,
    },
    {
        id: 'manuale-9-conversazioni-guida-e-import-export',
        title: '9. Conversazioni, Guida e import/export',
        body: `
<ul>
  <li><strong>Nuova conversazione:</strong> apre una chat vuota senza cancellare le precedenti.</li>
  <li><strong>Cronologia:</strong> elenca le conversazioni salvate, raggruppate per giorno.</li>
  <li><strong>Ricerca:</strong> il campo «Cerca conversazioni…» filtra la cronologia.</li>
  <li><strong>Esporta:</strong> salva la conversazione corrente o l'intera cronologia in un file JSON.</li>
  <li><strong>Importa:</strong> aggiunge le conversazioni di un file JSON esportato in precedenza.</li>
  <li><strong>Guida:</strong> apre le domande frequenti e questo manuale nel pannello laterale.</li>
</ul>
<p>Nella conversazione i tuoi messaggi sono allineati a destra e le risposte a sinistra.</p>
<p>Un'esportazione non è un backup completo: non contiene i documenti né le impostazioni, e può contenere
informazioni riservate. Conservala con la stessa attenzione dei documenti originali.</p>`,
    },
    {
        id: 'manuale-10-percorso-di-test-consigliato',
        title: '10. Percorso di test consigliato',
        body: `
<h3>Test 1 — Avvio e domanda generale</h3>
<p>Avvia l'applicazione, attiva un modello e fai una domanda generale. Verifica che la risposta arrivi e che lo
stato del runtime risulti pronto.</p>
<h3>Test 2 — Knowledge TXT</h3>
<p>Collega una cartella con alcuni file di testo e fai una domanda con <code>@Archivio_Locale</code> su un
contenuto presente.</p>
<h3>Test 3 — Informazione assente con /strict</h3>
<p>Chiedi con <code>/strict</code> un dato che non compare nei documenti e verifica che venga dichiarato non
determinabile.</p>
<h3>Test 4 — Fonti e Inspector</h3>
<p>Usa <code>/source</code>, apri l'Inspector e controlla che l'estratto corrisponda al documento.</p>
<h3>Test 5 — Documento DOCX</h3>
<p>Aggiungi un file Word alla cartella, aggiorna la fonte e fai una domanda sul suo contenuto.</p>
<h3>Test 6 — Confronto</h3>
<p>Prepara due documenti con dati confrontabili e usa <code>/confronta</code> con <code>#tabella</code>.</p>
<h3>Test 7 — Aggiornamento dei documenti</h3>
<p>Modifica un file, premi Aggiorna e verifica che la risposta tenga conto della modifica.</p>
<h3>Test 8 — Persistenza dopo il riavvio</h3>
<p>Chiudi e riapri l'applicazione: conversazioni, fonti e preferenze devono essere ancora presenti.</p>
<h3>Test 9 — Installazione e cambio modello</h3>
<p>Installa un secondo modello, passa a esso e poi torna al primo.</p>
<h3>Test 10 — Prompt della Guida</h3>
<p>Inserisci un esempio dalla Guida, completalo e invialo.</p>
<h3>Test 11 — Layout della chat e pannello responsivo</h3>
<p>Riduci la finestra sotto i 1180 px di larghezza: la chat deve restare leggibile e il pannello Inspector/Guida
deve aprirsi di lato e chiudersi senza perdere la conversazione.</p>`,
    },
    {
        id: 'manuale-11-limiti-e-precauzioni',
        title: '11. Limiti e precauzioni',
        body: `
<ol>
  <li>Questa è una Beta: possono esserci difetti e comportamenti incompleti.</li>
  <li>Il modello può sbagliare, inventare dettagli o interpretare male una domanda.</li>
  <li>Le citazioni non garantiscono che la risposta sia corretta.</li>
  <li>Le prestazioni dipendono da memoria, CPU/GPU, modello scelto, quantizzazione e dimensione del contesto.</li>
  <li>PDF ed Excel non sono disponibili come fonti Knowledge.</li>
  <li>L'estrazione dei DOCX è limitata al testo.</li>
  <li>Le cache non sono backup.</li>
  <li>Non usare le risposte come unica base per decisioni ad alto impatto (legali, mediche, finanziarie).</li>
  <li>Per le prove usa documenti non sensibili.</li>
  <li>«Locale» non è una promessa di funzionamento completamente offline.</li>
  <li>Non dare per scontato che cronologia e cache siano cifrate.</li>
</ol>`,
    },
    {
        id: 'manuale-12-come-segnalare-un-problema',
        title: '12. Come segnalare un problema',
        body: `
<p>Una buona segnalazione contiene:</p>
<ol>
  <li>sistema operativo e relativa versione;</li>
  <li>modello del computer e quantità di memoria;</li>
  <li>versione dell'applicazione;</li>
  <li>file del modello in uso;</li>
  <li>i passaggi che hanno portato al problema;</li>
  <li>la domanda, la risposta ottenuta e quella attesa;</li>
  <li>il messaggio di errore esatto, se presente;</li>
  <li>se il problema si ripete dopo un riavvio;</li>
  <li>la fonte selezionata, senza dati personali.</li>
</ol>
<p>In <strong>Impostazioni → Diagnostica Beta</strong> il pulsante <strong>Copia diagnostica</strong> copia un
riepilogo tecnico (versione, sistema, memoria, processore, modello, ultimi errori). Rileggilo prima di
condividerlo: i percorsi locali vengono mascherati, ma il mascheramento è fatto al meglio delle possibilità e non è
garantito.</p>
<p>Contatto per feedback e segnalazioni: <a href="mailto:${FEEDBACK_EMAIL}">${FEEDBACK_EMAIL}</a></p>`,
    },
    {
        id: 'manuale-13-velmora-e-tamsel-knowledge',
        title: '13. Velmora e Tamsel Knowledge',
        body: `
<p>Tamsel Knowledge nasce da un percorso di ricerca sul software orientato alla privacy e sul controllo locale dei
dati: l'idea è che uno strumento di intelligenza artificiale possa essere utile senza chiedere di consegnare i
propri documenti a servizi esterni.</p>
<p>Il prodotto fa parte di Velmora, la famiglia di progetti dedicata a strumenti local-first.</p>
<ul>
  <li>Velmora: <a href="${MAKER_SITE_URL}">${MAKER_SITE_URL.replace('https://', '')}</a></li>
  <li>Tamsel Knowledge: <a href="${PRODUCT_SITE_URL}">${PRODUCT_SITE_URL.replace('https://', '')}</a></li>
</ul>
<blockquote><p>I tuoi documenti, il tuo computer, le tue risposte.</p></blockquote>
<p>Sei tu a scegliere quali documenti collegare: non esiste un archivio centrale e nessuna cartella viene letta
senza la tua autorizzazione.</p>
<p>I termini di licenza e di utilizzo sono pubblicati sul sito del prodotto e accompagnano il pacchetto di
installazione.</p>`,
    },
    {
        id: 'manuale-14-cosa-comprende-questa-beta',
        title: '14. Cosa comprende questa Beta',
        body: `
<h3>Incluso</h3>
<ul>
  <li>chat con un modello locale;</li>
  <li>modelli del catalogo con download e verifica;</li>
  <li>Knowledge da file TXT, Markdown e DOCX;</li>
  <li>riferimenti alle fonti nelle risposte;</li>
  <li>Inspector con estratti e visualizzatore dei documenti;</li>
  <li>cronologia delle conversazioni;</li>
  <li>Guida con domande frequenti ed esempi di prompt.</li>
</ul>
<h3>Non incluso</h3>
<ul>
  <li>PDF, XLS e XLSX come fonti Knowledge;</li>
  <li>un backup completo dei documenti;</li>
  <li>un'interfaccia garantita per funzionare in assenza di qualsiasi rete.</li>
</ul>`,
    },
    {
        id: 'manuale-in-breve-i-primi-passi',
        title: 'In breve: i primi passi',
        body: `
<ol>
  <li>Avvia Tamsel Knowledge.</li>
  <li>Apri Gestisci modelli e scegli un modello.</li>
  <li>Scarica il modello e attendi la verifica.</li>
  <li>Attendi che il runtime risulti pronto e fai una domanda generale.</li>
  <li>Collega una cartella dalla sezione Conoscenza.</li>
  <li>Fai una domanda con <code>@Archivio_Locale</code> o con una singola fonte.</li>
  <li>Controlla la provenienza con <code>/source</code> e l'Inspector.</li>
  <li>Dopo aver modificato un documento, usa Aggiorna sulla fonte.</li>
</ol>
<p>Grazie per il tuo contributo alla Beta.</p>
<div class="help-manual-closing">
  <p><strong>Tamsel Knowledge</strong></p>
  <p>La conoscenza dei tuoi documenti, sul tuo computer.</p>
  <p><a href="${PRODUCT_SITE_URL}">${PRODUCT_SITE_URL.replace('https://', '')}</a> ·
  <a href="${MAKER_SITE_URL}">${MAKER_SITE_URL.replace('https://', '')}</a></p>
  <p><a href="mailto:${FEEDBACK_EMAIL}">${FEEDBACK_EMAIL}</a></p>
</div>`,
    },
].map((section) => Object.freeze(section)));

function tableOfContents() {
    const items = MANUAL_SECTIONS.map((section) => `    <li><a href="#${section.id}">${section.title}</a></li>`);
    return [
        '<nav class="help-manual-toc" aria-label="Indice del manuale">',
        '  <details>',
        '    <summary>Indice del manuale (apri per navigare)</summary>',
        '    <ol>',
        ...items.map((item) => `  ${item}`),
        '    </ol>',
        '  </details>',
        '</nav>',
    ].join('\n');
}

function sectionMarkup(section) {
    return `<section class="help-manual-section">\n<h2 id="${section.id}">${section.title}</h2>${section.body}\n</section>`;
}

/** The manual as one fixed HTML text, inserted once into `#helpManualContent`. */
export const USER_MANUAL_HTML = [
    tableOfContents(),
    '<h1>Tamsel KNOWLEDGE</h1>',
    MANUAL_SECTIONS.map(sectionMarkup).join('\n<hr>\n'),
].join('\n');
